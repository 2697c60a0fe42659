/*
 * Turns the program's arguments and environment into a CommandLine: an action, a text to show, and
 * the launch options. One table, kOptionRows, both registers every option with QCommandLineParser
 * and reads its value into LaunchOptions. Rows are read top to bottom, so a row can rely on what
 * earlier rows set, and the first BadValue ends the reading with its message. The toolkit's own
 * window options are declared hidden so the parser accepts them. checkExamOptions runs after every
 * row, weighs the exam options against each other and then switches on headless running and start.
 */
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

// Starts every failure message and the version line, and stands in for the program's name in
// --help when there are no arguments.
const QString kProgramName = QStringLiteral("KelvaraSimulator");

// A value that the options do not accept; its message is the line the user sees.
class BadValue : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An option's value as given, and the option as the user wrote it ("--tcp-port"), for the message
// about a value that is not taken.
struct OptionValue {
    // The option as the user would write it, such as "--tcp-port", or the name of an environment
    // variable, for the error message.
    QString option;
    QString text;
};

std::uint16_t portValue(const OptionValue &value)
{
    bool ok = false;
    const uint port = value.text.toUInt(&ok, 10);
    // A leading "+" is refused on top of what the conversion refuses. The range check catches
    // values that fit in a uint but not in a port, such as "70000".
    if (!ok || port > 65535 || value.text.startsWith(QLatin1Char('+'))) {
        throw BadValue(
            QStringLiteral("%1: \"%2\" is not a port (0 to 65535)").arg(value.option, value.text).toStdString());
    }
    return static_cast<std::uint16_t>(port);
}

std::string addressValue(const OptionValue &value)
{
    if (!isDottedQuad(value.text.toStdString())) {
        throw BadValue(QStringLiteral("%1: \"%2\" is not an IPv4 address (such as 127.0.0.1)")
                           .arg(value.option, value.text)
                           .toStdString());
    }
    return value.text.toStdString();
}

std::string deviceIdValue(const OptionValue &value)
{
    // Anchored at both ends and upper case only: "abc" and a 33-character id are both refused.
    static const QRegularExpression kIdentifier(QStringLiteral("^[A-Z0-9]{1,32}$"));
    if (!kIdentifier.match(value.text).hasMatch()) {
        throw BadValue(QStringLiteral("%1: \"%2\" is not an identifier (1 to 32 characters A-Z and 0-9)")
                           .arg(value.option, value.text)
                           .toStdString());
    }
    return value.text.toStdString();
}

OperatingState stateValue(const OptionValue &value)
{
    if (const std::optional<OperatingState> state = stateFromText(value.text.toStdString())) {
        return *state;
    }
    throw BadValue(
        QStringLiteral("%1: \"%2\" is not a state (normal, break or off)").arg(value.option, value.text).toStdString());
}

std::chrono::milliseconds waitValue(const OptionValue &value)
{
    static const QRegularExpression kDigits(QStringLiteral("^[0-9]+$"));
    const std::string text = value.text.toStdString();
    try {
        // Digits alone are passed as a JSON number and anything else as text such as "30s", so the
        // scenario duration parser reads both forms. Its ScenarioError and a zero result both end
        // in the one message below.
        const std::chrono::milliseconds wait = parseScenarioDuration(
            kDigits.match(value.text).hasMatch() ? JsonValue::number(text) : JsonValue::string(text));
        if (wait > std::chrono::milliseconds(0)) {
            return wait;
        }
    } catch (const ScenarioError &) {
    }
    throw BadValue(QStringLiteral("%1: \"%2\" is not a time-out (such as 30s or 2m; above 0, at most a week)")
                       .arg(value.option, value.text)
                       .toStdString());
}

std::uint64_t randomStartValue(const OptionValue &value)
{
    bool ok = false;
    // The conversion itself refuses values beyond 64 bits, so the whole unsigned range from 0 up
    // is taken.
    const qulonglong start = value.text.toULongLong(&ok, 10);
    if (!ok || value.text.startsWith(QLatin1Char('+'))) {
        throw BadValue(QStringLiteral("%1: \"%2\" is not a whole number from 0 to 18446744073709551615")
                           .arg(value.option, value.text)
                           .toStdString());
    }
    return start;
}

// The longest control token taken.
constexpr qsizetype kMaxTokenLength = 1024;

// A control token as a header carries it: visible ASCII, no spaces. `source` names where it came
// from; the token itself is never shown.
std::string tokenValue(const QString &text, const QString &source)
{
    // Only characters from '!' to '~' pass: space, control characters and non-ASCII text are
    // refused.
    const bool visible = std::all_of(text.begin(), text.end(), [](QChar c) { return c > u' ' && c <= u'~'; });
    // The empty check is separate because all_of over an empty text is true.
    if (!visible || text.isEmpty() || text.size() > kMaxTokenLength) {
        throw BadValue(QStringLiteral("%1: a token is 1 to %2 visible ASCII characters, without spaces")
                           .arg(source)
                           .arg(kMaxTokenLength)
                           .toStdString());
    }
    return text.toStdString();
}

std::size_t logKeepValue(const OptionValue &value)
{
    bool ok = false;
    const qulonglong keep = value.text.toULongLong(&ok, 10);
    // The SIZE_MAX bound matters only where size_t is narrower than 64 bits.
    if (!ok || value.text.startsWith(QLatin1Char('+')) || keep > SIZE_MAX) {
        throw BadValue(QStringLiteral("%1: \"%2\" is not a whole number of entries (0: every entry)")
                           .arg(value.option, value.text)
                           .toStdString());
    }
    return static_cast<std::size_t>(keep);
}

// The longest first-byte time-out taken: an hour, far beyond any network's delay.
constexpr qulonglong kMaxFirstByteTimeoutMs = 3'600'000;

std::chrono::milliseconds firstByteTimeoutValue(const OptionValue &value)
{
    bool ok = false;
    const qulonglong ms = value.text.toULongLong(&ok, 10);
    // 0 is taken and means no time-out; the upper bound is one hour (3600000 ms).
    if (!ok || value.text.startsWith(QLatin1Char('+')) || ms > kMaxFirstByteTimeoutMs) {
        throw BadValue(QStringLiteral("%1: \"%2\" is not a time in milliseconds (0 to %3; 0: none)")
                           .arg(value.option, value.text)
                           .arg(kMaxFirstByteTimeoutMs)
                           .toStdString());
    }
    return std::chrono::milliseconds(ms);
}

// A number of connections from 1 to `most`; `why` says where `most` comes from.
std::size_t connectionsValue(const OptionValue &value, std::size_t most, const char *why)
{
    bool ok = false;
    const qulonglong count = value.text.toULongLong(&ok, 10);
    // 0 is refused as well as anything above `most`. With most = 1024, "1024" is taken and "1025"
    // is not.
    if (!ok || value.text.startsWith(QLatin1Char('+')) || count == 0 || count > most) {
        throw BadValue(QStringLiteral("%1: \"%2\" is not a number of connections from 1 to %3 (%4)")
                           .arg(value.option, value.text)
                           .arg(most)
                           .arg(QString::fromLatin1(why))
                           .toStdString());
    }
    return static_cast<std::size_t>(count);
}

double speedValue(const OptionValue &value)
{
    bool ok = false;
    const double speed = value.text.toDouble(&ok);
    // The test is written negated, so a NaN from the conversion fails too: every comparison with
    // NaN is false.
    if (!ok || !(speed > 0 && speed <= 100000)) {
        throw BadValue(QStringLiteral("%1: \"%2\" is not a speed (a number above 0, at most 100000)")
                           .arg(value.option, value.text)
                           .toStdString());
    }
    return speed;
}

double patienceValue(const OptionValue &value)
{
    bool ok = false;
    const double patience = value.text.toDouble(&ok);
    // The negated lower bound refuses NaN in the same way.
    if (!ok || !(patience >= 1) || patience > 100) {
        throw BadValue(
            QStringLiteral("%1: \"%2\" is not a factor from 1 to 100").arg(value.option, value.text).toStdString());
    }
    return patience;
}

// The case patterns of --exam-cases or --exam-skip; each must name at least one case.
std::vector<std::string> casePatternsValue(const OptionValue &value)
{
    // The first pattern that matches no stock case ends the reading; the patterns are kept as the
    // user split them, not expanded into cases.
    std::vector<std::string> patterns = splitCasePatterns(value.text.toStdString());
    const auto &cases = stockExamCases();
    for (const std::string &pattern : patterns) {
        if (std::none_of(cases.begin(), cases.end(),
                [&](const ExamCase &examCase) { return casePatternMatches(pattern, examCase); })) {
            throw BadValue(value.option.toStdString() + ": \"" + pattern + "\" names no case (see --exam-list)");
        }
    }
    return patterns;
}

// The exam's launch, made by the first of its options that is read.
ExamLaunch &examOf(LaunchOptions &options)
{
    // The first exam option read creates the exam launch, and later ones fill the same object.
    // After this, options.exam is set even for --exam-list alone.
    if (!options.exam) {
        options.exam.emplace();
    }
    return *options.exam;
}

// What the exam's options ask of each other and of the run, once every option is read: --exam or
// --exam-list first, one way to reach the client, no scenario beside the exam's own cases.
void checkExamOptions(const QCommandLineParser &parser, LaunchOptions &options)
{
    // No exam option was given: nothing to check and nothing to force.
    if (!options.exam) {
        return;
    }
    ExamLaunch &launch = *options.exam;
    const bool exam = parser.isSet(QStringLiteral("exam"));
    // Without --exam, only --exam-list may come with the other exam options.
    if (!exam && !launch.list) {
        for (const char *name : { "exam-client", "exam-wait", "exam-cases", "exam-skip", "exam-report", "patience" }) {
            if (parser.isSet(QString::fromLatin1(name))) {
                throw BadValue(std::string("--") + name + " is an exam's option: give --exam too");
            }
        }
    }
    if (!exam) {
        // A list without --exam lists the cases of every profile.
        launch.profile = "all";
    }
    // This applies to listing too: giving both options is refused even with --exam-list.
    if (launch.client && launch.wait) {
        throw BadValue("--exam-client and --exam-wait exclude each other: the exam starts the client, or waits for it");
    }
    // Listing needs no client; a run needs exactly one way to reach one.
    if (!launch.list && !launch.client && !launch.wait) {
        throw BadValue("--exam needs a client: --exam-client COMMAND starts one, --exam-wait TIME waits for one");
    }
    if (options.scenario) {
        throw BadValue("--exam runs its own cases: leave --scenario out");
    }
    // The exam runs the device without a window, started; in a run that starts the client, on ports
    // the system picks unless given, so that runs side by side do not meet.
    options.headless = true;
    options.start = true;
    // parser.isSet sees only options the user gave, not defaults. So a started client gets
    // system-picked ports, while with --exam-wait the default or given ports stay.
    if (!parser.isSet(QStringLiteral("tcp-port")) && launch.client) {
        options.device.tcpPort = 0;
    }
    if (!parser.isSet(QStringLiteral("udp-port")) && launch.client) {
        options.device.udpPort = 0;
    }
}

// Raises the message when `given` does not hold: for an option that needs another one.
void need(bool given, const char *message)
{
    if (!given) {
        throw BadValue(message);
    }
}

// One option of the command line, named once: what --help shows for it and how its value is read
// into the launch options. The rows are read in their order, each after those above it (so --state
// sees whether --start was given), and the first value that is not taken ends the reading.
struct OptionRow {
    const char *name; // without the dashes
    const char *valueName; // how --help names the value; null: a switch, which takes none
    // A row with a default is read on every run, so tcp-port and udp-port always set the device's
    // ports.
    const char *defaultValue; // read as the value when the option is not given; null: none
    const char *help;
    // Reads the option, given or defaulted, into `options`; raises BadValue. A switch's value is empty.
    void (*read)(const OptionValue &value, LaunchOptions &options);
    // Runs instead when the option is not given and has no default: an environment variable that
    // stands in for it.
    void (*whenAbsent)(const QProcessEnvironment &environment, LaunchOptions &options) = nullptr;
};

// The rows in the order that --help lists them.
const OptionRow kOptionRows[] = {
    { "headless", nullptr, nullptr, "Run without a window; the log goes to standard output.",
        [](const OptionValue &, LaunchOptions &options) { options.headless = true; } },
    { "start", nullptr, nullptr, "Serve at launch, as after a click on Start.",
        [](const OptionValue &, LaunchOptions &options) { options.start = true; } },
    { "tcp-port", "N", "8954", "The TCP port of the request protocol (0: a free one).",
        [](const OptionValue &value, LaunchOptions &options) { options.device.tcpPort = portValue(value); } },
    { "udp-port", "N", "8945", "The UDP port of discovery (0: a free one).",
        [](const OptionValue &value, LaunchOptions &options) { options.device.udpPort = portValue(value); } },
    { "listen", "ADDRESS", nullptr, "The IPv4 address both servers bind (default: every address).",
        [](const OptionValue &value, LaunchOptions &options) { options.device.listenAddress = addressValue(value); } },
    { "device-id", "ID", nullptr, "A fixed device identifier, 1 to 32 characters A-Z and 0-9 (default: random).",
        [](const OptionValue &value, LaunchOptions &options) { options.device.deviceId = deviceIdValue(value); } },
    { "state", "STATE", nullptr, "The state right after --start: normal, break or off.",
        [](const OptionValue &value, LaunchOptions &options) {
            // The "start" row comes earlier, so options.start already reflects whether --start was
            // given.
            need(options.start, "--state takes effect at the start: give --start too");
            options.state = stateValue(value);
        } },
    { "patients", "FILE", nullptr, "Load a patient list in the device's list form, as GETPATIENTS sends it.",
        [](const OptionValue &value, LaunchOptions &options) { options.patientsFile = value.text.toStdString(); } },
    { "control-port", "N", nullptr,
        "Serve the control API on port N of 127.0.0.1 or --control-address (0: a free one).",
        [](const OptionValue &value, LaunchOptions &options) { options.controlPort = portValue(value); } },
    { "control-token", "TOKEN", nullptr,
        "Serve only control API requests with \"Authorization: Bearer TOKEN\" (or set KELVARA_CONTROL_TOKEN, which "
        "keeps it out of the process list).",
        [](const OptionValue &value, LaunchOptions &options) {
            // The control-port row comes earlier, so a token without a port is refused.
            need(options.controlPort.has_value(), "--control-token guards the control API: give --control-port too");
            options.controlToken = tokenValue(value.text, value.option);
        },
        [](const QProcessEnvironment &environment, LaunchOptions &options) {
            const QString variable = QString::fromLatin1(kControlTokenVariable);
            // Runs only when --control-token was not given. An empty or unset variable, or no
            // control port, leaves the token unset.
            if (options.controlPort && !environment.value(variable).isEmpty()) {
                options.controlToken = tokenValue(environment.value(variable), variable);
            }
        } },
    { "control-address", "ADDRESS", nullptr,
        "The IPv4 address the control API binds (default 127.0.0.1); another than 127.x.x.x needs a control token.",
        [](const OptionValue &value, LaunchOptions &options) {
            // This row comes after control-token, so a token from either the option or the
            // environment is already known to the check below.
            need(options.controlPort.has_value(), "--control-address places the control API: give --control-port too");
            options.controlAddress = addressValue(value);
            // Beyond loopback, the Host check that keeps web pages out no longer holds (see ControlServer).
            if (!options.controlAddress.starts_with("127.") && !options.controlToken) {
                throw BadValue("--control-address " + options.controlAddress
                    + " lets other computers reach the control API: set a control token too (KELVARA_CONTROL_TOKEN "
                      "or --control-token)");
            }
        } },
    { "log", "FILE", nullptr, "Write the log to FILE, one entry a line with its time.",
        [](const OptionValue &value, LaunchOptions &options) { options.logFile = value.text.toStdString(); } },
    { "log-keep", "N", nullptr,
        "Keep the newest N log entries in memory (0: every entry; default 1000000); the --log file gets every "
        "entry.",
        [](const OptionValue &value, LaunchOptions &options) { options.device.logKeep = logKeepValue(value); } },
    { "first-byte-timeout", "MS", nullptr,
        "Close a connection whose request does not start within MS milliseconds (0: wait for ever; default 3000).",
        [](const OptionValue &value, LaunchOptions &options) {
            options.device.firstByteTimeout = firstByteTimeoutValue(value);
        } },
    // More connections than the descriptor limit leaves would take what the program needs for
    // itself (DescriptorLimit.h).
    { "max-connections", "N", nullptr,
        "Serve at most N connections at once (default: as many as the descriptor limit allows, at most 1024).",
        [](const OptionValue &value, LaunchOptions &options) {
            // The upper bound is whatever TcpServer::defaultMaxConnections reports.
            options.device.maxConnections
                = connectionsValue(value, TcpServer::defaultMaxConnections(), "what the descriptor limit allows");
        } },
    { "max-connections-per-address", "N", nullptr,
        "Serve at most N connections at once from one address (default: half of --max-connections).",
        [](const OptionValue &value, LaunchOptions &options) {
            // A max-connections value of 0 means it was not given, since connectionsValue never
            // returns 0; the per-address bound is then the default total.
            const std::size_t total = options.device.maxConnections == 0 ? TcpServer::defaultMaxConnections()
                                                                         : options.device.maxConnections;
            options.device.maxConnectionsPerAddress = connectionsValue(value, total, "at most --max-connections");
        } },
    { "faults", "FILE", nullptr, "Load fault injection rules: a JSON array of rule objects.",
        [](const OptionValue &value, LaunchOptions &options) { options.faultsFile = value.text.toStdString(); } },
    { "random-start", "N", nullptr,
        "Start the random chances and delays of fault injection and a scenario's generated patients from N, for a "
        "repeatable run.",
        [](const OptionValue &value, LaunchOptions &options) {
            options.device.faultRandomStart = randomStartValue(value);
        } },
    { "report", "FILE", nullptr,
        "Write the clients' conformance report to FILE when the run ends, and a summary on standard error.",
        [](const OptionValue &value, LaunchOptions &options) { options.reportFile = value.text.toStdString(); } },
    { "strict", nullptr, nullptr, "End with code 3 when the conformance report holds an error.",
        [](const OptionValue &, LaunchOptions &options) { options.strict = true; } },
    { "scenario", "FILE|NAME", nullptr,
        "Run a scenario from the start: a JSON file, or a stock one (busy-morning, flaky-network, restarts, "
        "lost-notifications).",
        [](const OptionValue &value, LaunchOptions &options) { options.scenario = value.text.toStdString(); } },
    { "exam", "PROFILE", nullptr,
        "Examine a client: run the exam's cases of PROFILE (smoke, full or all) on the device, print each verdict "
        "and end with the exam's exit code (docs/exam.md).",
        [](const OptionValue &value, LaunchOptions &options) {
            const std::string profile = value.text.toStdString();
            if (profile != "smoke" && profile != "full" && profile != "all") {
                throw BadValue("--exam: \"" + profile + "\" is not a profile (smoke, full or all)");
            }
            examOf(options).profile = profile;
        } },
    { "exam-client", "COMMAND", nullptr,
        "The exam starts COMMAND as the client for each case, the device's address in its environment, and ends it "
        "afterwards.",
        [](const OptionValue &value, LaunchOptions &options) {
            const std::string command = value.text.toStdString();
            // A command of spaces and tabs alone counts as empty.
            if (command.find_first_not_of(" \t") == std::string::npos) {
                throw BadValue("--exam-client: the command is empty");
            }
            examOf(options).client = command;
        } },
    { "exam-wait", "TIME", nullptr,
        "The exam waits for a client to register, at most TIME (such as 60s), instead of starting one.",
        [](const OptionValue &value, LaunchOptions &options) { examOf(options).wait = waitValue(value); } },
    { "exam-cases", "LIST", nullptr, "Run only the cases named: ids, groups or wildcards, comma-separated (list.*).",
        [](const OptionValue &value, LaunchOptions &options) { examOf(options).cases = casePatternsValue(value); } },
    { "exam-skip", "LIST", nullptr, "Leave out the cases named: ids, groups or wildcards, comma-separated.",
        [](const OptionValue &value, LaunchOptions &options) { examOf(options).skip = casePatternsValue(value); } },
    { "exam-report", "DIR", nullptr, "Write the exam's JSON report to DIR/exam.json.",
        [](const OptionValue &value, LaunchOptions &options) {
            examOf(options).reportDir = value.text.toStdString();
        } },
    { "exam-list", nullptr, nullptr, "List the exam's cases that would run, and end.",
        [](const OptionValue &, LaunchOptions &options) { examOf(options).list = true; } },
    { "patience", "F", nullptr,
        "Give the client F times the time the exam's cases allow it (at least 1, at most 100; default 1).",
        [](const OptionValue &value, LaunchOptions &options) { examOf(options).patience = patienceValue(value); } },
    { "speed", "F", nullptr, "Run the scenario's times F times faster (more than 0, at most 100000; default 1).",
        [](const OptionValue &value, LaunchOptions &options) {
            // Both the scenario row and every exam row come earlier, and any exam option sets
            // options.exam, so --speed is taken with either.
            need(options.scenario || options.exam, "--speed sets how fast a scenario runs: give --scenario too");
            options.speed = speedValue(value);
        } },
    { "wait-for-client", "TIME", nullptr,
        "Hold the scenario before its first step until a client registers, at most TIME (such as 30s; real time); "
        "none by then stops it.",
        [](const OptionValue &value, LaunchOptions &options) {
            need(options.scenario.has_value(), "--wait-for-client holds a scenario: give --scenario too");
            options.waitForClient = waitValue(value);
        } },
};

// A null pointer becomes a null QString. A row with no value name therefore registers as a switch,
// and one with no default gets no default.
QString latin1(const char *text)
{
    return text == nullptr ? QString() : QString::fromLatin1(text);
}

} // namespace

QString programVersion()
{
    // KELVARA_VERSION must be defined when this file is built; it is not defined here.
    return QStringLiteral(KELVARA_VERSION);
}

QStringList programArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        // Decoded with the system's local 8-bit encoding, as the arguments arrive from the
        // process.
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

// Returns early with a Fail, ShowHelp or ShowVersion action. Otherwise the result keeps its
// default action and carries the options read from every row.
CommandLine parseCommandLine(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulates a patient check-in device: discovery on UDP, the request protocol on TCP, notifications to "
        "registered clients.\nWithout options it opens its window, stopped, on UDP port 8945 and TCP port 8954."));
    // This also registers the --help-all name that is checked below.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // Registered in table order, which is the order --help lists them.
    for (const OptionRow &row : kOptionRows) {
        parser.addOption(
            QCommandLineOption(latin1(row.name), latin1(row.help), latin1(row.valueName), latin1(row.defaultValue)));
    }

    // The toolkit's window options, taken by the window's application object. Written with one dash,
    // as the toolkit documents them; our own options take two.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const char *flag : { "reverse", "widgetcount", "nograb", "dograb", "sync" }) {
        QCommandLineOption option(QString::fromLatin1(flag));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // These take a value, so "-style fusion" is consumed whole and does not leave "fusion" behind
    // as a positional argument.
    for (const char *valued :
        { "platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger", "qwindowgeometry",
            "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style", "stylesheet" }) {
        QCommandLineOption option(QString::fromLatin1(valued), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    CommandLine result;
    // Marks the result as failed with the program name before the message, and returns a copy for
    // the caller to hand back.
    const auto fail = [&](const QString &message) {
        result.action = CommandLine::Action::Fail;
        result.text = kProgramName + QStringLiteral(": ") + message;
        return result;
    };
    // This fails on an unknown option or an option missing its value; the parser's own error text
    // is passed on.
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
        // Only the first stray argument is named.
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    }

    try {
        for (const OptionRow &row : kOptionRows) {
            const QString name = latin1(row.name);
            // A defaulted row is read whether or not it was given, so its checks also run on the
            // default value.
            if (parser.isSet(name) || row.defaultValue != nullptr) {
                // A switch has no value to ask the parser for (it would warn).
                row.read({ QStringLiteral("--") + name, row.valueName == nullptr ? QString() : parser.value(name) },
                    result.options);
            } else if (row.whenAbsent != nullptr) {
                row.whenAbsent(environment, result.options);
            }
        }
        // Runs after every row, so the exam checks see every value and can override ports,
        // headless running and start.
        checkExamOptions(parser, result.options);
    } catch (const BadValue &error) {
        // The first refused value turns the whole result into a Fail; options read before it
        // travel with the result but sit beside the Fail action.
        return fail(QString::fromStdString(error.what()));
    }
    return result;
}

} // namespace kelvara::sim
