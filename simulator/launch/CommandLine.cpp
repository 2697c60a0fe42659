#include "launch/CommandLine.h"

#include "common/DottedQuad.h"
#include "exam/CaseCatalogue.h"
#include "net/TcpServer.h"
#include "protocol/OperatingState.h"
#include "scenario/ScenarioFile.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace kelvara::sim {

namespace {

const QString kProgramName = QStringLiteral("KelvaraSimulator");

// A value that the options do not accept; its message is the line the user sees.
class BadValue : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

std::uint16_t portValue(const QCommandLineParser &parser, const QString &name)
{
    const QString text = parser.value(name);
    bool ok = false;
    const uint port = text.toUInt(&ok, 10);
    if (!ok || port > 65535 || text.startsWith(QLatin1Char('+'))) {
        throw BadValue(QStringLiteral("--%1: \"%2\" is not a port (0 to 65535)").arg(name, text).toStdString());
    }
    return static_cast<std::uint16_t>(port);
}

std::string addressValue(const QString &text, const QString &option)
{
    if (!isDottedQuad(text.toStdString())) {
        throw BadValue(
            QStringLiteral("%1: \"%2\" is not an IPv4 address (such as 127.0.0.1)").arg(option, text).toStdString());
    }
    return text.toStdString();
}

std::string deviceIdValue(const QString &text)
{
    static const QRegularExpression kIdentifier(QStringLiteral("^[A-Z0-9]{1,32}$"));
    if (!kIdentifier.match(text).hasMatch()) {
        throw BadValue(QStringLiteral("--device-id: \"%1\" is not an identifier (1 to 32 characters A-Z and 0-9)")
                           .arg(text)
                           .toStdString());
    }
    return text.toStdString();
}

OperatingState stateValue(const QString &text)
{
    if (const std::optional<OperatingState> state = stateFromText(text.toStdString())) {
        return *state;
    }
    throw BadValue(QStringLiteral("--state: \"%1\" is not a state (normal, break or off)").arg(text).toStdString());
}

std::chrono::milliseconds waitValue(const QString &text)
{
    static const QRegularExpression kDigits(QStringLiteral("^[0-9]+$"));
    const std::string value = text.toStdString();
    try {
        const std::chrono::milliseconds wait = parseScenarioDuration(
            kDigits.match(text).hasMatch() ? JsonValue::number(value) : JsonValue::string(value));
        if (wait > std::chrono::milliseconds(0)) {
            return wait;
        }
    } catch (const ScenarioError &) {
    }
    throw BadValue(QStringLiteral("--wait-for-client: \"%1\" is not a time-out (such as 30s or 2m; above 0, at "
                                  "most a week)")
                       .arg(text)
                       .toStdString());
}

std::uint64_t randomStartValue(const QString &text)
{
    bool ok = false;
    const qulonglong start = text.toULongLong(&ok, 10);
    if (!ok || text.startsWith(QLatin1Char('+'))) {
        throw BadValue(QStringLiteral("--random-start: \"%1\" is not a whole number from 0 to 18446744073709551615")
                           .arg(text)
                           .toStdString());
    }
    return start;
}

double patienceValue(const QString &text)
{
    bool ok = false;
    const double patience = text.toDouble(&ok);
    if (!ok || !(patience >= 1) || patience > 100) {
        throw BadValue(QStringLiteral("--patience: \"%1\" is not a factor from 1 to 100").arg(text).toStdString());
    }
    return patience;
}

// The exam's options: --exam or --exam-list first, a way to reach the client, the cases chosen.
void readExamOptions(const QCommandLineParser &parser, LaunchOptions &options)
{
    const bool exam = parser.isSet(QStringLiteral("exam"));
    const bool list = parser.isSet(QStringLiteral("exam-list"));
    if (!exam && !list) {
        for (const char *name : { "exam-client", "exam-wait", "exam-cases", "exam-skip", "exam-report", "patience" }) {
            if (parser.isSet(QString::fromLatin1(name))) {
                throw BadValue(std::string("--") + name + " is an exam's option: give --exam too");
            }
        }
        return;
    }
    ExamLaunch launch;
    launch.list = list;
    launch.profile = exam ? parser.value(QStringLiteral("exam")).toStdString() : "all";
    if (launch.profile != "smoke" && launch.profile != "full" && launch.profile != "all") {
        throw BadValue("--exam: \"" + launch.profile + "\" is not a profile (smoke, full or all)");
    }
    const bool client = parser.isSet(QStringLiteral("exam-client"));
    const bool wait = parser.isSet(QStringLiteral("exam-wait"));
    if (client && wait) {
        throw BadValue("--exam-client and --exam-wait exclude each other: the exam starts the client, or waits for it");
    }
    if (!list && !client && !wait) {
        throw BadValue("--exam needs a client: --exam-client COMMAND starts one, --exam-wait TIME waits for one");
    }
    if (client) {
        launch.client = parser.value(QStringLiteral("exam-client")).toStdString();
        if (launch.client->find_first_not_of(" \t") == std::string::npos) {
            throw BadValue("--exam-client: the command is empty");
        }
    }
    if (wait) {
        try {
            launch.wait = waitValue(parser.value(QStringLiteral("exam-wait")));
        } catch (const BadValue &) {
            throw BadValue(QStringLiteral("--exam-wait: \"%1\" is not a time-out (such as 60s or 2m; above 0)")
                               .arg(parser.value(QStringLiteral("exam-wait")))
                               .toStdString());
        }
    }
    for (const auto &[name, patterns] :
        { std::pair{ "exam-cases", &launch.cases }, std::pair{ "exam-skip", &launch.skip } }) {
        if (!parser.isSet(QString::fromLatin1(name))) {
            continue;
        }
        *patterns = splitCasePatterns(parser.value(QString::fromLatin1(name)).toStdString());
        for (const std::string &pattern : *patterns) {
            const auto &cases = stockExamCases();
            if (std::none_of(cases.begin(), cases.end(),
                    [&](const ExamCase &examCase) { return casePatternMatches(pattern, examCase); })) {
                throw BadValue(std::string("--") + name + ": \"" + pattern + "\" names no case (see --exam-list)");
            }
        }
    }
    if (parser.isSet(QStringLiteral("exam-report"))) {
        launch.reportDir = parser.value(QStringLiteral("exam-report")).toStdString();
    }
    if (parser.isSet(QStringLiteral("patience"))) {
        launch.patience = patienceValue(parser.value(QStringLiteral("patience")));
    }
    if (options.scenario) {
        throw BadValue("--exam runs its own cases: leave --scenario out");
    }
    // The exam runs the device without a window, started; in a run that starts the client, on ports
    // the system picks unless given, so that runs side by side do not meet.
    options.headless = true;
    options.start = true;
    if (!parser.isSet(QStringLiteral("tcp-port")) && launch.client) {
        options.device.tcpPort = 0;
    }
    if (!parser.isSet(QStringLiteral("udp-port")) && launch.client) {
        options.device.udpPort = 0;
    }
    options.exam = std::move(launch);
}

// The longest control token taken.
constexpr qsizetype kMaxTokenLength = 1024;

// A control token as a header carries it: visible ASCII, no spaces. `source` names where it came
// from; the token itself is never shown.
std::string tokenValue(const QString &text, const QString &source)
{
    const bool visible = std::all_of(text.begin(), text.end(), [](QChar c) { return c > u' ' && c <= u'~'; });
    if (!visible || text.isEmpty() || text.size() > kMaxTokenLength) {
        throw BadValue(QStringLiteral("%1: a token is 1 to %2 visible ASCII characters, without spaces")
                           .arg(source)
                           .arg(kMaxTokenLength)
                           .toStdString());
    }
    return text.toStdString();
}

std::size_t logKeepValue(const QString &text)
{
    bool ok = false;
    const qulonglong keep = text.toULongLong(&ok, 10);
    if (!ok || text.startsWith(QLatin1Char('+')) || keep > SIZE_MAX) {
        throw BadValue(QStringLiteral("--log-keep: \"%1\" is not a whole number of entries (0: every entry)")
                           .arg(text)
                           .toStdString());
    }
    return static_cast<std::size_t>(keep);
}

// The longest first-byte time-out taken: an hour, far beyond any network's delay.
constexpr qulonglong kMaxFirstByteTimeoutMs = 3'600'000;

std::chrono::milliseconds firstByteTimeoutValue(const QString &text)
{
    bool ok = false;
    const qulonglong ms = text.toULongLong(&ok, 10);
    if (!ok || text.startsWith(QLatin1Char('+')) || ms > kMaxFirstByteTimeoutMs) {
        throw BadValue(QStringLiteral("--first-byte-timeout: \"%1\" is not a time in milliseconds (0 to %2; 0: none)")
                           .arg(text)
                           .arg(kMaxFirstByteTimeoutMs)
                           .toStdString());
    }
    return std::chrono::milliseconds(ms);
}

// A number of connections from 1 to `most`.
std::size_t connectionsValue(const QString &text, const QString &option, std::size_t most, const QString &why)
{
    bool ok = false;
    const qulonglong count = text.toULongLong(&ok, 10);
    if (!ok || text.startsWith(QLatin1Char('+')) || count == 0 || count > most) {
        throw BadValue(QStringLiteral("%1: \"%2\" is not a number of connections from 1 to %3 (%4)")
                           .arg(option, text)
                           .arg(most)
                           .arg(why)
                           .toStdString());
    }
    return static_cast<std::size_t>(count);
}

double speedValue(const QString &text)
{
    bool ok = false;
    const double speed = text.toDouble(&ok);
    if (!ok || !(speed > 0 && speed <= 100000)) {
        throw BadValue(QStringLiteral("--speed: \"%1\" is not a speed (a number above 0, at most 100000)")
                           .arg(text)
                           .toStdString());
    }
    return speed;
}

} // namespace

QString programVersion()
{
    return QStringLiteral(KELVARA_VERSION);
}

QStringList programArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

CommandLine parseCommandLine(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulates a patient check-in device: discovery on UDP, the request protocol on TCP, notifications to "
        "registered clients.\nWithout options it opens its window, stopped, on UDP port 8945 and TCP port 8954."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addOptions({
        { QStringLiteral("headless"), QStringLiteral("Run without a window; the log goes to standard output.") },
        { QStringLiteral("start"), QStringLiteral("Serve at launch, as after a click on Start.") },
        { QStringLiteral("tcp-port"), QStringLiteral("The TCP port of the request protocol (0: a free one)."),
            QStringLiteral("N"), QStringLiteral("8954") },
        { QStringLiteral("udp-port"), QStringLiteral("The UDP port of discovery (0: a free one)."), QStringLiteral("N"),
            QStringLiteral("8945") },
        { QStringLiteral("listen"), QStringLiteral("The IPv4 address both servers bind (default: every address)."),
            QStringLiteral("ADDRESS") },
        { QStringLiteral("device-id"),
            QStringLiteral("A fixed device identifier, 1 to 32 characters A-Z and 0-9 (default: random)."),
            QStringLiteral("ID") },
        { QStringLiteral("state"), QStringLiteral("The state right after --start: normal, break or off."),
            QStringLiteral("STATE") },
        { QStringLiteral("patients"),
            QStringLiteral("Load a patient list in the device's list form, as GETPATIENTS sends it."),
            QStringLiteral("FILE") },
        { QStringLiteral("control-port"),
            QStringLiteral("Serve the control API on port N of 127.0.0.1 or --control-address (0: a free one)."),
            QStringLiteral("N") },
        { QStringLiteral("control-token"),
            QStringLiteral("Serve only control API requests with \"Authorization: Bearer TOKEN\" (or set "
                           "KELVARA_CONTROL_TOKEN, which keeps it out of the process list)."),
            QStringLiteral("TOKEN") },
        { QStringLiteral("control-address"),
            QStringLiteral("The IPv4 address the control API binds (default 127.0.0.1); another than 127.x.x.x "
                           "needs a control token."),
            QStringLiteral("ADDRESS") },
        { QStringLiteral("log"), QStringLiteral("Write the log to FILE, one entry a line with its time."),
            QStringLiteral("FILE") },
        { QStringLiteral("log-keep"),
            QStringLiteral("Keep the newest N log entries in memory (0: every entry; default 1000000); the --log "
                           "file gets every entry."),
            QStringLiteral("N") },
        { QStringLiteral("first-byte-timeout"),
            QStringLiteral("Close a connection whose request does not start within MS milliseconds (0: wait for "
                           "ever; default 3000)."),
            QStringLiteral("MS") },
        { QStringLiteral("max-connections"),
            QStringLiteral("Serve at most N connections at once (default: as many as the descriptor limit allows, "
                           "at most 1024)."),
            QStringLiteral("N") },
        { QStringLiteral("max-connections-per-address"),
            QStringLiteral("Serve at most N connections at once from one address (default: half of "
                           "--max-connections)."),
            QStringLiteral("N") },
        { QStringLiteral("faults"), QStringLiteral("Load fault injection rules: a JSON array of rule objects."),
            QStringLiteral("FILE") },
        { QStringLiteral("random-start"),
            QStringLiteral("Start the random chances and delays of fault injection and a scenario's generated "
                           "patients from N, for a repeatable run."),
            QStringLiteral("N") },
        { QStringLiteral("report"),
            QStringLiteral("Write the clients' conformance report to FILE when the run ends, and a summary on "
                           "standard error."),
            QStringLiteral("FILE") },
        { QStringLiteral("strict"), QStringLiteral("End with code 3 when the conformance report holds an error.") },
        { QStringLiteral("scenario"),
            QStringLiteral("Run a scenario from the start: a JSON file, or a stock one (busy-morning, flaky-network, "
                           "restarts, lost-notifications)."),
            QStringLiteral("FILE|NAME") },
        { QStringLiteral("speed"),
            QStringLiteral("Run the scenario's times F times faster (more than 0, at most 100000; default 1)."),
            QStringLiteral("F") },
        { QStringLiteral("exam"),
            QStringLiteral("Examine a client: run the exam's cases of PROFILE (smoke, full or all) on the device, "
                           "print each verdict and end with the exam's exit code (docs/exam.md)."),
            QStringLiteral("PROFILE") },
        { QStringLiteral("exam-client"),
            QStringLiteral("The exam starts COMMAND as the client for each case, the device's address in its "
                           "environment, and ends it afterwards."),
            QStringLiteral("COMMAND") },
        { QStringLiteral("exam-wait"),
            QStringLiteral("The exam waits for a client to register, at most TIME (such as 60s), instead of "
                           "starting one."),
            QStringLiteral("TIME") },
        { QStringLiteral("exam-cases"),
            QStringLiteral("Run only the cases named: ids, groups or wildcards, comma-separated (list.*)."),
            QStringLiteral("LIST") },
        { QStringLiteral("exam-skip"),
            QStringLiteral("Leave out the cases named: ids, groups or wildcards, comma-separated."),
            QStringLiteral("LIST") },
        { QStringLiteral("exam-report"), QStringLiteral("Write the exam's JSON report to DIR/exam.json."),
            QStringLiteral("DIR") },
        { QStringLiteral("exam-list"), QStringLiteral("List the exam's cases that would run, and end.") },
        { QStringLiteral("patience"),
            QStringLiteral("Give the client F times the time the exam's cases allow it (at least 1, at most 100; "
                           "default 1)."),
            QStringLiteral("F") },
        { QStringLiteral("wait-for-client"),
            QStringLiteral("Hold the scenario before its first step until a client registers, at most TIME (such as "
                           "30s; real time); none by then stops it."),
            QStringLiteral("TIME") },
    });

    // The toolkit's window options, taken by the window's application object. Written with one dash,
    // as the toolkit documents them; our own options take two.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const char *flag : { "reverse", "widgetcount", "nograb", "dograb", "sync" }) {
        QCommandLineOption option(QString::fromLatin1(flag));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *valued :
        { "platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger", "qwindowgeometry",
            "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style", "stylesheet" }) {
        QCommandLineOption option(QString::fromLatin1(valued), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    CommandLine result;
    const auto fail = [&](const QString &message) {
        result.action = CommandLine::Action::Fail;
        result.text = kProgramName + QStringLiteral(": ") + message;
        return result;
    };
    if (!parser.parse(arguments)) {
        return fail(parser.errorText());
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // Without an application object the parser cannot name the program.
        const QString name = arguments.isEmpty() ? kProgramName : QFileInfo(arguments.first()).fileName();
        result.action = CommandLine::Action::ShowHelp;
        result.text = parser.helpText().replace(QStringLiteral("<executable_name>"), name);
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CommandLine::Action::ShowVersion;
        result.text = kProgramName + QLatin1Char(' ') + programVersion() + QLatin1Char('\n');
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    }

    LaunchOptions &options = result.options;
    try {
        options.headless = parser.isSet(QStringLiteral("headless"));
        options.start = parser.isSet(QStringLiteral("start"));
        options.device.tcpPort = portValue(parser, QStringLiteral("tcp-port"));
        options.device.udpPort = portValue(parser, QStringLiteral("udp-port"));
        if (parser.isSet(QStringLiteral("listen"))) {
            options.device.listenAddress
                = addressValue(parser.value(QStringLiteral("listen")), QStringLiteral("--listen"));
        }
        if (parser.isSet(QStringLiteral("device-id"))) {
            options.device.deviceId = deviceIdValue(parser.value(QStringLiteral("device-id")));
        }
        if (parser.isSet(QStringLiteral("state"))) {
            if (!options.start) {
                throw BadValue("--state takes effect at the start: give --start too");
            }
            options.state = stateValue(parser.value(QStringLiteral("state")));
        }
        if (parser.isSet(QStringLiteral("patients"))) {
            options.patientsFile = parser.value(QStringLiteral("patients")).toStdString();
        }
        if (parser.isSet(QStringLiteral("control-port"))) {
            options.controlPort = portValue(parser, QStringLiteral("control-port"));
        }
        const QString variable = QString::fromLatin1(kControlTokenVariable);
        if (parser.isSet(QStringLiteral("control-token"))) {
            if (!options.controlPort) {
                throw BadValue("--control-token guards the control API: give --control-port too");
            }
            options.controlToken = tokenValue(parser.value(QStringLiteral("control-token")), "--control-token");
        } else if (options.controlPort && !environment.value(variable).isEmpty()) {
            options.controlToken = tokenValue(environment.value(variable), variable);
        }
        if (parser.isSet(QStringLiteral("control-address"))) {
            if (!options.controlPort) {
                throw BadValue("--control-address places the control API: give --control-port too");
            }
            options.controlAddress
                = addressValue(parser.value(QStringLiteral("control-address")), QStringLiteral("--control-address"));
            // Beyond loopback, the Host check that keeps web pages out no longer holds (see ControlServer).
            if (!options.controlAddress.starts_with("127.") && !options.controlToken) {
                throw BadValue("--control-address " + options.controlAddress
                    + " lets other computers reach the control API: set a control token too (KELVARA_CONTROL_TOKEN "
                      "or --control-token)");
            }
        }
        if (parser.isSet(QStringLiteral("log"))) {
            options.logFile = parser.value(QStringLiteral("log")).toStdString();
        }
        if (parser.isSet(QStringLiteral("log-keep"))) {
            options.device.logKeep = logKeepValue(parser.value(QStringLiteral("log-keep")));
        }
        if (parser.isSet(QStringLiteral("first-byte-timeout"))) {
            options.device.firstByteTimeout = firstByteTimeoutValue(parser.value(QStringLiteral("first-byte-timeout")));
        }
        // More connections than the descriptor limit leaves would take what the program needs for
        // itself (DescriptorLimit.h).
        const std::size_t allowed = TcpServer::defaultMaxConnections();
        if (parser.isSet(QStringLiteral("max-connections"))) {
            options.device.maxConnections = connectionsValue(parser.value(QStringLiteral("max-connections")),
                QStringLiteral("--max-connections"), allowed, QStringLiteral("what the descriptor limit allows"));
        }
        if (parser.isSet(QStringLiteral("max-connections-per-address"))) {
            const std::size_t total = options.device.maxConnections == 0 ? allowed : options.device.maxConnections;
            options.device.maxConnectionsPerAddress = connectionsValue(
                parser.value(QStringLiteral("max-connections-per-address")),
                QStringLiteral("--max-connections-per-address"), total, QStringLiteral("at most --max-connections"));
        }
        if (parser.isSet(QStringLiteral("faults"))) {
            options.faultsFile = parser.value(QStringLiteral("faults")).toStdString();
        }
        if (parser.isSet(QStringLiteral("random-start"))) {
            options.device.faultRandomStart = randomStartValue(parser.value(QStringLiteral("random-start")));
        }
        if (parser.isSet(QStringLiteral("report"))) {
            options.reportFile = parser.value(QStringLiteral("report")).toStdString();
        }
        options.strict = parser.isSet(QStringLiteral("strict"));
        if (parser.isSet(QStringLiteral("scenario"))) {
            options.scenario = parser.value(QStringLiteral("scenario")).toStdString();
        }
        readExamOptions(parser, options);
        if (parser.isSet(QStringLiteral("speed"))) {
            if (!options.scenario && !options.exam) {
                throw BadValue("--speed sets how fast a scenario runs: give --scenario too");
            }
            options.speed = speedValue(parser.value(QStringLiteral("speed")));
        }
        if (parser.isSet(QStringLiteral("wait-for-client"))) {
            if (!options.scenario) {
                throw BadValue("--wait-for-client holds a scenario: give --scenario too");
            }
            options.waitForClient = waitValue(parser.value(QStringLiteral("wait-for-client")));
        }
    } catch (const BadValue &error) {
        return fail(QString::fromStdString(error.what()));
    }
    return result;
}

} // namespace kelvara::sim
