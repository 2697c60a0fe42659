#include "common/JsonParser.h"
#include "docs/tests/SourceFile.h"
#include "launch/tests/SimulatorProcess.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

// The sample client of examples/ as a user runs it, its lines read as they come.
class SampleClient
{
public:
    SampleClient(std::uint16_t udpPort, std::uint16_t tcpPort)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KELVARA_DISCOVERY_HOSTS", QStringLiteral("127.0.0.1:%1").arg(udpPort));
        environment.insert("KELVARA_DEVICE_TCP_PORT", QString::number(tcpPort));
        environment.insert("PYTHONUNBUFFERED", "1");
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("python3",
            { QString::fromStdString(SourcePath("examples/kelvara_client.py")), "--device", "CI0001", "--ping-interval",
                "0.25" });
        m_process.waitForStarted(10000);
    }
    ~SampleClient()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Waits, at most `limitMs`, for a line starting with each of `starts` after the lines taken so far,
    // in any order (a notification and the PING that sees its change race each other), and takes
    // the lines up to the last of them.
    bool waitForLines(const std::vector<std::string> &starts, int limitMs = 10000)
    {
        const QDeadlineTimer deadline(limitMs);
        for (;;) {
            m_output += m_process.readAll().toStdString();
            for (std::size_t end; (end = m_output.find('\n', m_split)) != std::string::npos; m_split = end + 1) {
                m_lines.push_back(m_output.substr(m_split, end - m_split));
            }
            std::size_t last = m_taken;
            std::vector<bool> used(m_lines.size(), false);
            bool all = true;
            for (const std::string &start : starts) {
                std::size_t index = m_taken;
                while (index < m_lines.size() && (used[index] || !m_lines[index].starts_with(start))) {
                    ++index;
                }
                if (index == m_lines.size()) {
                    all = false;
                    break;
                }
                used[index] = true;
                last = std::max(last, index + 1);
            }
            if (all) {
                m_taken = last;
                return true;
            }
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
                ADD_FAILURE() << "no line \"" << starts.front() << "\"...; the client wrote:\n" << m_output;
                return false;
            }
            m_process.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
        }
    }
    bool waitForLine(const std::string &start) { return waitForLines({ start }); }

    void send(const std::string &command) { m_process.write(QByteArray::fromStdString(command + "\n")); }

    std::optional<int> waitForExit(int limitMs = 10000)
    {
        if (!m_process.waitForFinished(limitMs) && m_process.state() != QProcess::NotRunning) {
            return std::nullopt;
        }
        m_output += m_process.readAll().toStdString();
        return m_process.exitStatus() == QProcess::NormalExit ? std::optional(m_process.exitCode()) : std::nullopt;
    }

    const std::string &output() const { return m_output; }

private:
    QProcess m_process;
    std::string m_output;
    std::size_t m_split = 0; // where the next line of m_output starts
    std::vector<std::string> m_lines;
    std::size_t m_taken = 0; // lines before it are taken
};

std::string savedText(const QString &path)
{
    std::ifstream file(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The sample client against the built program on loopback, step by step as docs/protocol.md has a
// client's session: it finds the device, registers (the scenario waited for it), follows the list
// by PING and the notifications, keeps the names that notifications brought whole, takes an
// operator's change and removal, updates a patient with escapes, and the device finds nothing to
// report about it; it registers again after a restart, and unregisters at the end.
TEST(SampleClient, KeepsTheProtocolAgainstTheRealDevice)
{
    if (QStandardPaths::findExecutable("python3").isEmpty()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString scenario = folder.filePath("arrival.json");
    std::ofstream(scenario.toStdString(), std::ios::binary)
        << R"({"steps":[{"after":"1s","do":"addPatient","patient":{"firstName":"\u0160\u00e1rka","lastName":"\u010cern\u00e1","queueID":1}}]})";
    const QString report = folder.filePath("report.json");
    SimulatorProcess device(
        { "--headless", "--start", "--listen", "127.0.0.1", "--tcp-port", "0", "--udp-port", "0", "--control-port", "0",
            "--device-id", "CI0001", "--patients", QString::fromStdString(SourcePath("examples/patients.json")),
            "--scenario", scenario, "--wait-for-client", "20s", "--report", report });
    const auto tcpPort = device.waitForPort("TCP");
    const auto udpPort = device.waitForPort("UDP");
    const auto controlPort = device.waitForPort("Control");
    ASSERT_TRUE(tcpPort && udpPort && controlPort) << device.output() << device.errors();
    httplib::Client api("127.0.0.1", *controlPort);

    SampleClient client(*udpPort, *tcpPort);
    ASSERT_TRUE(client.waitForLine("found CI0001 at 127.0.0.1"));
    ASSERT_TRUE(client.waitForLine("registered, listening on 127.0.0.1:"));
    ASSERT_TRUE(client.waitForLine("state normal"));
    ASSERT_TRUE(client.waitForLine("fetched 3 patients"));

    // The scenario held for the client; its patient comes as a notification, and PING shows the hash.
    ASSERT_TRUE(client.waitForLines({ "notification: patient 4: \xC5\xA0\xC3\xA1rka \xC4\x8C"
                                      "ern\xC3\xA1 (InQueue, queue 1)",
        "fetched 4 patients" }));
    client.send("list");
    ASSERT_TRUE(client.waitForLine("patient 3: Ing. Jana Dvo??kov?, Ph.D. (InQueue, queue 2)"))
        << "a name that only a reply brought lost its letters to \"?\"";
    ASSERT_TRUE(client.waitForLine("patient 4: \xC5\xA0\xC3\xA1rka \xC4\x8C"
                                   "ern\xC3\xA1 (InQueue, queue 1)"))
        << "the name that the notification brought stays after the fetch";

    const auto state = api.Put("/device/state", R"({"state":"break"})", "application/json");
    ASSERT_TRUE(state && state->status == 200);
    ASSERT_TRUE(client.waitForLine("notification: state break"));
    const auto removed = api.Delete("/patients/3");
    ASSERT_TRUE(removed && removed->status == 200);
    ASSERT_TRUE(client.waitForLines(
        { "notification: patient 3: Ing. Jana Dvo\xC5\x99\xC3\xA1kov\xC3\xA1, Ph.D. (Deleted, queue 2)",
            "fetched 3 patients" }));

    client.send("update 2 state=Cleared lastName=Nov\xC3\xA1\xC4\x8D"
                "ek");
    ASSERT_TRUE(client.waitForLines({ "updated patient 2",
        "notification: patient 2: Jan Nov\xC3\xA1\xC4\x8D"
        "ek (Cleared, queue 1)" }));
    const auto patients = api.Get("/patients");
    ASSERT_TRUE(patients);
    EXPECT_NE(patients->body.find("\"lastName\":\"Nov\xC3\xA1\xC4\x8D"
                                  "ek\""),
        std::string::npos)
        << "sent as escapes, stored whole: " << patients->body;

    const auto conformance = api.Get("/conformance");
    ASSERT_TRUE(conformance);
    EXPECT_EQ(conformance->body.rfind(R"({"errors":0,"warnings":0,"hints":0,)", 0), 0u) << conformance->body;

    // A device that restarts forgets the client, which registers again.
    const auto restarted = api.Post("/device/restart", "", "application/json");
    ASSERT_TRUE(restarted && restarted->status == 200);
    ASSERT_TRUE(client.waitForLines(
        { "the device forgot the registration: registering again", "registered, listening on 127.0.0.1:" }));

    client.send("quit");
    ASSERT_TRUE(client.waitForLine("unregistered"));
    EXPECT_EQ(client.waitForExit(), 0) << client.output();
    const auto clients = api.Get("/clients");
    ASSERT_TRUE(clients);
    EXPECT_EQ(clients->body, "[]");

    device.terminate();
    EXPECT_EQ(device.waitForExit(), 0) << device.errors();
    const auto saved = parseJson(savedText(report));
    ASSERT_TRUE(saved && saved->find("transcripts")) << savedText(report);
    const std::string transcripts = savedText(report);
    for (const char *request : { "REGISTER", "PING", "GETPATIENTS", "UPDATEPATIENT", "UNREGISTER" }) {
        EXPECT_NE(
            transcripts.find(std::string(R"("type":")") + request + R"(","verdict":"answered")"), std::string::npos)
            << request;
    }
}

} // namespace

} // namespace kelvara::sim
