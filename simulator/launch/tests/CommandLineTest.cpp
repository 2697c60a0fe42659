/*
 * Checks parseCommandLine against argument lists built by parse, which puts a program path in
 * front and gives only the environment the test passes. The tests cover the defaults, each option
 * reaching LaunchOptions or DeviceSettings, the help and version texts, and the one-line fault for
 * each wrong option or value. The control token and control address are also checked against the
 * variable named by kControlTokenVariable, which a case sets only when its QString is not null.
 * Faults are compared, by their start or whole, after the "KelvaraSimulator: " prefix.
 */
#include "launch/CommandLine.h"
#include "device/LogJournal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kelvara::sim {

namespace {

// Read with `environment` only, not the test's own.
CommandLine parse(const QStringList &options, const QProcessEnvironment &environment = {})
{
    // The first element stands for the program path, as argv's first entry does, so the options
    // start after it. A default QProcessEnvironment is empty, so a token variable set in the
    // test's own environment cannot change any result.
    return parseCommandLine(QStringList{ QStringLiteral("/usr/bin/KelvaraSimulator") } + options, environment);
}

TEST(CommandLine, WithoutOptionsTheWindowOpensStoppedOnTheFixedPorts)
{
    const CommandLine line = parse({});
    ASSERT_EQ(line.action, CommandLine::Action::Run);
    const LaunchOptions &options = line.options;
    EXPECT_FALSE(options.headless);
    EXPECT_FALSE(options.start);
    EXPECT_EQ(options.device.tcpPort, 8954);
    EXPECT_EQ(options.device.udpPort, 8945);
    EXPECT_EQ(options.device.listenAddress, "");
    EXPECT_EQ(options.device.deviceId, "");
    // One check covers all five optionals: any one of them being set makes the whole expression
    // true and fails the test.
    EXPECT_FALSE(
        options.state || options.patientsFile || options.controlPort || options.controlToken || options.logFile);
    EXPECT_EQ(options.device.logKeep, LogJournal::kDefaultKeep);
}

TEST(CommandLine, EveryOptionIsTaken)
{
    // Both the spaced form and the --name=value form appear, and 0 is taken for the TCP port, the
    // control port and --log-keep. "-platform offscreen" is the toolkit's own option, and the Run
    // assertion shows it passes without a fault.
    const CommandLine line = parse({ "--headless", "--start", "--tcp-port", "0", "--udp-port=9000", "--listen",
        "127.0.0.1", "--device-id", "ABC09", "--state", "break", "--patients", "list.json", "--control-port", "0",
        "--control-token", "t0k3n", "--log", "out.log", "--log-keep", "0", "-platform", "offscreen" });
    // The streamed text shows the parser's message when the action is not Run, which would
    // otherwise be lost.
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text.toStdString();
    const LaunchOptions &options = line.options;
    EXPECT_TRUE(options.headless);
    EXPECT_TRUE(options.start);
    EXPECT_EQ(options.device.tcpPort, 0);
    EXPECT_EQ(options.device.udpPort, 9000);
    EXPECT_EQ(options.device.listenAddress, "127.0.0.1");
    EXPECT_EQ(options.device.deviceId, "ABC09");
    EXPECT_EQ(options.state, OperatingState::Break);
    EXPECT_EQ(options.patientsFile, "list.json");
    EXPECT_EQ(options.controlPort, 0);
    EXPECT_EQ(options.controlToken, "t0k3n");
    EXPECT_EQ(options.logFile, "out.log");
    EXPECT_EQ(options.device.logKeep, 0u);
    // The = form of --log-keep gives the same number as a separate value: 250.
    EXPECT_EQ(parse({ "--log-keep=250" }).options.device.logKeep, 250u);
}

// The connection limits and the first-byte time-out: defaults that keep a flood of silent
// connections from one address from locking the others out, and each one set.
TEST(CommandLine, ConnectionLimitsAndTheFirstByteTimeout)
{
    // Both connection limits stay 0 when not given; the streamed notes say what that 0 stands for,
    // which is decided past the parser.
    const DeviceSettings defaults = parse({}).options.device;
    EXPECT_EQ(defaults.firstByteTimeout, kDefaultFirstByteTimeout);
    EXPECT_EQ(defaults.maxConnections, 0u) << "what the descriptor limit allows";
    EXPECT_EQ(defaults.maxConnectionsPerAddress, 0u) << "half of the whole";

    const CommandLine line
        = parse({ "--first-byte-timeout", "250", "--max-connections", "8", "--max-connections-per-address=3" });
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text.toStdString();
    EXPECT_EQ(line.options.device.firstByteTimeout, std::chrono::milliseconds(250));
    EXPECT_EQ(line.options.device.maxConnections, 8u);
    EXPECT_EQ(line.options.device.maxConnectionsPerAddress, 3u);
    // Zero is a valid first-byte time-out, kept as 0 ms, unlike 0 in either connection limit,
    // which is refused.
    EXPECT_EQ(parse({ "--first-byte-timeout", "0" }).options.device.firstByteTimeout, std::chrono::milliseconds(0))
        << "0: wait for ever";
    EXPECT_EQ(parse({ "--max-connections-per-address", "1" }).options.device.maxConnectionsPerAddress, 1u);
}

TEST(CommandLine, AScenarioAndItsSpeed)
{
    const CommandLine line = parse({ "--headless", "--scenario", "restarts", "--speed", "60.5" });
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text.toStdString();
    EXPECT_EQ(line.options.scenario, "restarts");
    // 60.5 shows that the speed takes fractions, not only whole numbers.
    EXPECT_EQ(line.options.speed, 60.5);
    EXPECT_EQ(parse({ "--scenario", "my.json" }).options.speed, 1.0) << "real time unless asked";
    using namespace std::chrono_literals;
    // --wait-for-client reads a unit: "1.5m" is 1.5 × 60 = 90 s, while a bare "2500" is taken as
    // milliseconds.
    EXPECT_EQ(parse({ "--scenario", "my.json", "--wait-for-client", "1.5m" }).options.waitForClient, 90s);
    EXPECT_EQ(parse({ "--scenario", "my.json", "--wait-for-client=2500" }).options.waitForClient, 2500ms);
    EXPECT_FALSE(parse({ "--scenario", "my.json" }).options.waitForClient) << "it starts at once unless asked";
    EXPECT_FALSE(parse({}).options.scenario);
}

TEST(CommandLine, HelpAndVersionNameTheProgram)
{
    // Both spellings must give the same help text.
    for (const char *option : { "--help", "-h" }) {
        const CommandLine help = parse({ option });
        EXPECT_EQ(help.action, CommandLine::Action::ShowHelp);
        EXPECT_TRUE(help.text.startsWith("Usage: KelvaraSimulator [options]")) << help.text.toStdString();
        EXPECT_TRUE(help.text.contains("--control-port <N>"));
        EXPECT_TRUE(help.text.contains("--control-token <TOKEN>"));
        EXPECT_TRUE(help.text.contains("KELVARA_CONTROL_TOKEN"));
        // -platform is accepted on the command line, yet the help must not mention it.
        EXPECT_FALSE(help.text.contains("platform")) << "the toolkit's options stay out of the help";
    }
    const CommandLine version = parse({ "--version" });
    EXPECT_EQ(version.action, CommandLine::Action::ShowVersion);
    // The version text ends with its own line break.
    EXPECT_EQ(version.text, "KelvaraSimulator " + programVersion() + "\n");
}

TEST(CommandLine, EveryWrongOptionOrValueIsOneLineNamingIt)
{
    // Each case pairs the arguments with the start of the expected message after the program name.
    // Matching a prefix lets the test skip a message's tail, such as the upper bound of
    // --max-connections, which the test does not fix. 33 A's is one character above the 32
    // allowed, 100001 one above the speed range, and 3600001 one above the time-out range.
    // "--state break" is a valid state that is refused only because --start is missing.
    const std::vector<std::pair<QStringList, QString>> cases = {
        { { "--bogus" }, "Unknown option 'bogus'." },
        { { "--tcp-port", "70000" }, "--tcp-port: \"70000\" is not a port (0 to 65535)" },
        { { "--tcp-port", "-1" }, "--tcp-port: \"-1\" is not a port" },
        { { "--udp-port", "x1" }, "--udp-port: \"x1\" is not a port" },
        { { "--control-port", "" }, "--control-port: \"\" is not a port" },
        { { "--tcp-port" }, "Missing value after '--tcp-port'." },
        { { "--listen", "localhost" }, "--listen: \"localhost\" is not an IPv4 address" },
        { { "--listen", "1.2.3.256" }, "--listen: \"1.2.3.256\" is not an IPv4 address" },
        { { "--device-id", "abc" }, "--device-id: \"abc\" is not an identifier (1 to 32 characters A-Z and 0-9)" },
        { { "--device-id", QString(33, 'A') }, "--device-id: \"AAAA" },
        { { "--device-id", "" }, "--device-id: \"\" is not an identifier" },
        { { "--start", "--state", "paused" }, "--state: \"paused\" is not a state (normal, break or off)" },
        { { "--state", "break" }, "--state takes effect at the start: give --start too" },
        { { "--log-keep", "-5" }, "--log-keep: \"-5\" is not a whole number of entries" },
        { { "--log-keep", "many" }, "--log-keep: \"many\" is not a whole number of entries" },
        { { "extra" }, "unexpected argument \"extra\"" },
        { { "--scenario", "busy-morning", "--speed", "0" }, "--speed: \"0\" is not a speed (a number above 0" },
        { { "--scenario", "busy-morning", "--speed", "fast" }, "--speed: \"fast\" is not a speed" },
        { { "--scenario", "busy-morning", "--speed", "100001" }, "--speed: \"100001\" is not a speed" },
        { { "--speed", "60" }, "--speed sets how fast a scenario runs: give --scenario too" },
        { { "--first-byte-timeout", "-1" },
            "--first-byte-timeout: \"-1\" is not a time in milliseconds (0 to 3600000" },
        { { "--first-byte-timeout", "3600001" }, "--first-byte-timeout: \"3600001\" is not a time in milliseconds" },
        { { "--first-byte-timeout", "2s" }, "--first-byte-timeout: \"2s\" is not a time in milliseconds" },
        { { "--max-connections", "0" }, "--max-connections: \"0\" is not a number of connections from 1 to " },
        { { "--max-connections", "100000" }, "--max-connections: \"100000\" is not a number of connections" },
        { { "--max-connections", "8", "--max-connections-per-address", "9" },
            "--max-connections-per-address: \"9\" is not a number of connections from 1 to 8 (at most "
            "--max-connections)" },
        { { "--max-connections-per-address", "0" }, "--max-connections-per-address: \"0\" is not a number" },
        { { "--wait-for-client", "30s" }, "--wait-for-client holds a scenario: give --scenario too" },
        { { "--scenario", "restarts", "--wait-for-client", "0" }, "--wait-for-client: \"0\" is not a time-out" },
        { { "--scenario", "restarts", "--wait-for-client", "soon" }, "--wait-for-client: \"soon\" is not a time-out" },
        { { "--scenario", "restarts", "--wait-for-client", "8d" }, "--wait-for-client: \"8d\" is not a time-out" },
    };
    for (const auto &[options, message] : cases) {
        const CommandLine line = parse(options);
        EXPECT_EQ(line.action, CommandLine::Action::Fail) << options.join(' ').toStdString();
        EXPECT_TRUE(line.text.startsWith("KelvaraSimulator: " + message)) << line.text.toStdString();
        // Every fault must fit on one line, whatever the option.
        EXPECT_FALSE(line.text.contains('\n')) << line.text.toStdString();
    }
}

// The token comes from the option or, out of the process list, from the environment; the option
// wins, and neither takes effect without the control API.
TEST(CommandLine, TheControlTokenFromTheOptionOrTheEnvironment)
{
    // One token case: the arguments, the variable's value, and the token the parse must end with.
    struct Case {
        QStringList options;
        QString variable; // KELVARA_CONTROL_TOKEN; unset when null
        std::optional<std::string> token;
    };
    // An empty variable counts as no token, not as an empty one; the option wins over the
    // variable; without --control-port the variable is ignored. 1024 characters is the longest
    // token accepted.
    const std::vector<Case> cases = {
        { { "--control-port", "0" }, QStringLiteral("from-env"), "from-env" },
        { { "--control-port", "0", "--control-token", "from-option" }, QStringLiteral("from-env"), "from-option" },
        { { "--control-port", "0", "--control-token", "from-option" }, QString(), "from-option" },
        { { "--control-port", "0" }, QStringLiteral(""), std::nullopt },
        { { "--control-port", "0" }, QString(), std::nullopt },
        { {}, QStringLiteral("from-env"), std::nullopt },
        { { "--control-port", "0", "--control-token", QString(1024, 'x') }, QString(), std::string(1024, 'x') },
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.options.join(' ').toStdString() + " / " + each.variable.toStdString());
        QProcessEnvironment environment;
        // A null QString leaves the variable out entirely, which is a different case from setting
        // it to an empty value.
        if (!each.variable.isNull()) {
            environment.insert(QString::fromLatin1(kControlTokenVariable), each.variable);
        }
        const CommandLine line = parse(each.options, environment);
        ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text.toStdString();
        EXPECT_EQ(line.options.controlToken, each.token);
    }
}

// A token that a header cannot carry is refused without being shown.
TEST(CommandLine, AWrongTokenIsRefusedWithoutShowingIt)
{
    const QString rule = QStringLiteral(": a token is 1 to 1024 visible ASCII characters, without spaces");
    // A space, an empty value, 1025 characters, a non-ASCII é, and a tab in the variable each
    // break the rule. A fault from the variable names the variable, not the option.
    const std::vector<std::tuple<QStringList, QString, QString>> cases = {
        { { "--control-port", "0", "--control-token", "se cret" }, QString(), "--control-token" + rule },
        { { "--control-port", "0", "--control-token", "" }, QString(), "--control-token" + rule },
        { { "--control-port", "0", "--control-token", QString(1025, 'x') }, QString(), "--control-token" + rule },
        { { "--control-port", "0", "--control-token", QStringLiteral("s\u00e9cret") }, QString(),
            "--control-token" + rule },
        { { "--control-port", "0" }, QStringLiteral("se\tcret"), "KELVARA_CONTROL_TOKEN" + rule },
        { { "--control-token", "secret" }, QString(),
            "--control-token guards the control API: give --control-port too" },
    };
    for (const auto &[options, variable, message] : cases) {
        SCOPED_TRACE(options.join(' ').toStdString());
        QProcessEnvironment environment;
        if (!variable.isNull()) {
            environment.insert(QString::fromLatin1(kControlTokenVariable), variable);
        }
        const CommandLine line = parse(options, environment);
        EXPECT_EQ(line.action, CommandLine::Action::Fail);
        EXPECT_EQ(line.text, "KelvaraSimulator: " + message);
        // Most refused tokens here contain "cret", so this catches a message that repeats any part
        // of them.
        EXPECT_FALSE(line.text.contains("cret")) << line.text.toStdString();
    }
}

// The control API's address: loopback unless given; any address outside 127.0.0.0/8 only with a
// token, from the option or the environment, and never without the control API.
TEST(CommandLine, TheControlAddressLeavesLoopbackOnlyWithAToken)
{
    struct Case {
        QStringList options;
        QString variable; // KELVARA_CONTROL_TOKEN; unset when null
        std::optional<std::string> address; // none: refused with `message`
        QString message;
    };
    // The tail shared by every refusal of an address outside loopback for want of a token.
    const QString needsToken = QStringLiteral(
        " lets other computers reach the control API: set a control token too (KELVARA_CONTROL_TOKEN or "
        "--control-token)");
    const std::vector<Case> cases = {
        { { "--control-port", "0" }, QString(), "127.0.0.1", {} },
        { { "--control-port", "0", "--control-address", "127.0.0.2" }, QString(), "127.0.0.2", {} },
        { { "--control-port", "0", "--control-address", "127.255.0.1" }, QString(), "127.255.0.1", {} },
        { { "--control-port", "0", "--control-address", "0.0.0.0" }, QStringLiteral("t0k3n"), "0.0.0.0", {} },
        { { "--control-port", "0", "--control-token", "t0k3n", "--control-address=10.89.100.11" }, QString(),
            "10.89.100.11", {} },
        { { "--control-port", "0", "--control-address", "0.0.0.0" }, QString(), std::nullopt,
            "--control-address 0.0.0.0" + needsToken },
        { { "--control-port", "0", "--control-address", "10.0.0.1" }, QStringLiteral(""), std::nullopt,
            "--control-address 10.0.0.1" + needsToken },
        { { "--control-port", "0", "--control-address", "128.0.0.1" }, QString(), std::nullopt,
            "--control-address 128.0.0.1" + needsToken },
        { { "--control-address", "127.0.0.1" }, QString(), std::nullopt,
            "--control-address places the control API: give --control-port too" },
        { { "--control-port", "0", "--control-address", "localhost" }, QString(), std::nullopt,
            "--control-address: \"localhost\" is not an IPv4 address (such as 127.0.0.1)" },
        { { "--control-port", "0", "--control-address", "0.0.0.256" }, QStringLiteral("t0k3n"), std::nullopt,
            "--control-address: \"0.0.0.256\" is not an IPv4 address (such as 127.0.0.1)" },
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.options.join(' ').toStdString() + " / " + each.variable.toStdString());
        QProcessEnvironment environment;
        if (!each.variable.isNull()) {
            environment.insert(QString::fromLatin1(kControlTokenVariable), each.variable);
        }
        const CommandLine line = parse(each.options, environment);
        // A case with an address expects a Run with that address; a case without one expects the
        // exact fault text.
        if (each.address) {
            ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text.toStdString();
            EXPECT_EQ(line.options.controlAddress, *each.address);
        } else {
            EXPECT_EQ(line.action, CommandLine::Action::Fail);
            EXPECT_EQ(line.text, "KelvaraSimulator: " + each.message);
        }
    }
}

} // namespace

} // namespace kelvara::sim
