#include "launch/CommandLine.h"
#include "device/LogJournal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

CommandLine parse(const QStringList &options)
{
    return ParseCommandLine(QStringList{ QStringLiteral("/usr/bin/KelvaraSimulator") } + options);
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
    EXPECT_FALSE(options.state || options.patientsFile || options.controlPort || options.logFile);
    EXPECT_EQ(options.device.logKeep, LogJournal::kDefaultKeep);
}

TEST(CommandLine, EveryOptionIsTaken)
{
    const CommandLine line = parse({ "--headless", "--start", "--tcp-port", "0", "--udp-port=9000", "--listen",
        "127.0.0.1", "--device-id", "ABC09", "--state", "break", "--patients", "list.json", "--control-port", "0",
        "--log", "out.log", "--log-keep", "0", "-platform", "offscreen" });
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text.toStdString();
    const LaunchOptions &options = line.options;
    EXPECT_TRUE(options.headless);
    EXPECT_TRUE(options.start);
    EXPECT_EQ(options.device.tcpPort, 0);
    EXPECT_EQ(options.device.udpPort, 9000);
    EXPECT_EQ(options.device.listenAddress, "127.0.0.1");
    EXPECT_EQ(options.device.deviceId, "ABC09");
    EXPECT_EQ(options.state, "break");
    EXPECT_EQ(options.patientsFile, "list.json");
    EXPECT_EQ(options.controlPort, 0);
    EXPECT_EQ(options.logFile, "out.log");
    EXPECT_EQ(options.device.logKeep, 0u);
    EXPECT_EQ(parse({ "--log-keep=250" }).options.device.logKeep, 250u);
}

TEST(CommandLine, HelpAndVersionNameTheProgram)
{
    for (const char *option : { "--help", "-h" }) {
        const CommandLine help = parse({ option });
        EXPECT_EQ(help.action, CommandLine::Action::ShowHelp);
        EXPECT_TRUE(help.text.startsWith("Usage: KelvaraSimulator [options]")) << help.text.toStdString();
        EXPECT_TRUE(help.text.contains("--control-port <N>"));
        EXPECT_FALSE(help.text.contains("platform")) << "the toolkit's options stay out of the help";
    }
    const CommandLine version = parse({ "--version" });
    EXPECT_EQ(version.action, CommandLine::Action::ShowVersion);
    EXPECT_EQ(version.text, "KelvaraSimulator " + ProgramVersion() + "\n");
}

TEST(CommandLine, EveryWrongOptionOrValueIsOneLineNamingIt)
{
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
    };
    for (const auto &[options, message] : cases) {
        const CommandLine line = parse(options);
        EXPECT_EQ(line.action, CommandLine::Action::Fail) << options.join(' ').toStdString();
        EXPECT_TRUE(line.text.startsWith("KelvaraSimulator: " + message)) << line.text.toStdString();
        EXPECT_FALSE(line.text.contains('\n')) << line.text.toStdString();
    }
}

} // namespace

} // namespace kelvara::sim
