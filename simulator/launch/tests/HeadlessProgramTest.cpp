#include "device/tests/TestServer.h"
#include "launch/tests/SimulatorProcess.h"
#include "net/tests/NotificationListener.h"
#include "patients/PatientList.h"
#include "testsupport/WaitUntil.h"

#include "common/JsonParser.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

QStringList Loopback(QStringList options)
{
    return QStringList{ "--headless", "--tcp-port", "0", "--udp-port", "0", "--listen", "127.0.0.1" } + options;
}

bool Accepts(std::uint16_t port)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::error_code error;
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
    return !error;
}

TEST(Program, HelpAndVersionNeedNoDisplay)
{
    QProcessEnvironment bare;
    SimulatorProcess help({ "--help" }, bare);
    EXPECT_EQ(help.WaitForExit(), 0);
    EXPECT_EQ(help.Output().rfind("Usage: KelvaraSimulator [options]", 0), 0u) << help.Output();
    SimulatorProcess version({ "--version" }, bare);
    EXPECT_EQ(version.WaitForExit(), 0);
    EXPECT_EQ(version.Output().rfind("KelvaraSimulator ", 0), 0u) << version.Output();
}

// Wrong options, values and files: one line on standard error and code 2, before anything binds.
// Without --headless and without a display the program must not wait for a window either.
TEST(Program, WrongOptionsEndWithOneLineAndCodeTwo)
{
    QTemporaryDir folder;
    const QString broken = folder.filePath("broken.json");
    std::ofstream(broken.toStdString()) << "{\"patients\":[{\"id\":2}\n,{\"id\":}]}";
    const std::vector<std::pair<QStringList, std::string>> cases = {
        { { "--headless", "--bogus" }, "KelvaraSimulator: Unknown option 'bogus'." },
        { { "--headless", "--tcp-port", "70000" },
            "KelvaraSimulator: --tcp-port: \"70000\" is not a port (0 to 65535)" },
        { { "--headless", "--device-id", "a-b" },
            "KelvaraSimulator: --device-id: \"a-b\" is not an identifier (1 to 32 characters A-Z and 0-9)" },
        { { "--headless", "--patients", folder.filePath("missing.json") },
            "KelvaraSimulator: " + folder.filePath("missing.json").toStdString()
                + ": cannot be read: No such file or directory" },
        { { "--headless", "--patients", broken },
            "KelvaraSimulator: " + broken.toStdString()
                + ": parse error at line 2, column 8: syntax error while parsing value - unexpected '}'; "
                  "expected '[', '{', or a literal" },
        { { "--headless", "--log", folder.filePath("no/such/folder.log") }, "KelvaraSimulator: " },
        { { "--tcp-port", "x" }, "KelvaraSimulator: --tcp-port: \"x\" is not a port (0 to 65535)" },
        { { "--headless", "--device-id", "A\nB" }, "KelvaraSimulator: --device-id: \"A B\" is not an identifier" },
    };
    QProcessEnvironment noDisplay;
    for (const auto &[options, message] : cases) {
        SCOPED_TRACE(options.join(' ').toStdString());
        SimulatorProcess program(options, noDisplay);
        EXPECT_EQ(program.WaitForExit(), 2);
        const std::string errors = program.Errors();
        EXPECT_EQ(errors.rfind(message, 0), 0u) << errors;
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
        EXPECT_EQ(program.Output(), "");
    }
}

TEST(Program, ATakenPortEndsWithItsLineAndCodeOne)
{
    TestServer other;
    SimulatorProcess program({ "--headless", "--start", "--tcp-port", QString::number(other.Port()), "--udp-port", "0",
        "--listen", "127.0.0.1" });
    EXPECT_EQ(program.WaitForExit(), 1);
    const std::string errors = program.Errors();
    EXPECT_NE(errors.find(std::to_string(other.Port())), std::string::npos) << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;

    SimulatorProcess control({ "--headless", "--control-port", QString::number(other.Port()) });
    EXPECT_EQ(control.WaitForExit(), 1);
    EXPECT_NE(control.Errors().find("control port"), std::string::npos);
}

// The whole run a CI job makes: a patient list loaded at start and a fixed identifier, a client that registers its
// listener, changes through the control API that reach the client, and a clean stop.
TEST(Program, HeadlessRunServesTheDeviceAndTheControlApi)
{
    QTemporaryDir folder;
    const QString list = folder.filePath("patients.json");
    std::ofstream(list.toStdString())
        << R"({"type":"PATIENTLIST","patients":[)"
           R"({"id":7,"arrival":"14/12/2020_09:42:00","firstName":"Jan","lastName":"Novak","queueID":1},)"
           R"({"id":41,"firstName":"Eva"}]})";
    SimulatorProcess program(
        Loopback({ "--start", "--device-id", "CI0001", "--patients", list, "--control-port", "0" }));
    const auto control = program.WaitForPort("Control");
    const auto tcp = program.WaitForPort("TCP");
    ASSERT_TRUE(control && tcp) << program.Output() << program.Errors();
    httplib::Client api("127.0.0.1", *control);

    auto device = api.Get("/device");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->status, 200);
    EXPECT_EQ(device->body,
        R"({"id":"CI0001","started":true,"state":"normal","tcpPort":)" + std::to_string(*tcp) + R"(,"udpPort":)"
            + std::to_string(*program.WaitForPort("UDP")) + R"(,"patients":2,"clients":0})");

    NotificationListener listener;
    ASSERT_EQ(Exchange(*tcp, R"({"type":"REGISTER","port":)" + std::to_string(listener.port()) + R"(,"queues":[1]})"),
        R"({"type":"OK"})");
    const auto registered = api.Get("/log?after=0&wait=10000");
    ASSERT_TRUE(registered);
    EXPECT_NE(registered->body.find("Register request received"), std::string::npos) << registered->body;

    const auto added
        = api.Post("/patients", R"({"firstName":"Petr","lastName":"Maly","queueID":3})", "application/json");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 201) << added->body;
    EXPECT_NE(added->body.find(R"({"patient":{"id":42,)"), std::string::npos) << "the counter continues after 41";
    EXPECT_NE(added->body.find(R"("failed":[])"), std::string::npos);
    const auto pushed = listener.nextMessage();
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->rfind(R"({"type":"UPDATEPATIENT","patient":{"id":42,)", 0), 0u) << *pushed;

    const auto listed = api.Get("/patients");
    ASSERT_TRUE(listed);
    EXPECT_EQ(Exchange(*tcp, R"({"type":"GETPATIENTS"})"), listed->body) << "the device's list form, both ways";
    const auto patients = TPacientList::LoadFromJSON(*parseJson(listed->body));
    ASSERT_EQ(patients.Count(), 3u);
    EXPECT_EQ(Exchange(*tcp, R"({"type":"PING"})"),
        R"({"type":"PATIENTHASH","hash":")" + patients.getHash() + R"(","state":"normal"})");

    const auto state = api.Put("/device/state", R"({"state":"break"})", "application/json");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_EQ(listener.nextMessage(), R"({"type":"STATE","state":"break","until":"0"})");

    const auto clients = api.Get("/clients");
    ASSERT_TRUE(clients);
    EXPECT_EQ(clients->body, R"([{"ip":"127.0.0.1","port":)" + std::to_string(listener.port()) + R"(,"queues":[1]}])");

    program.Terminate();
    EXPECT_EQ(program.WaitForExit(2s), 0);
    EXPECT_FALSE(Accepts(*tcp));
    EXPECT_FALSE(Accepts(*control));
    const std::string output = program.Output();
    EXPECT_NE(output.find(" Client registered: 127.0.0.1:" + std::to_string(listener.port()) + "\n"), std::string::npos)
        << output;
}

// --faults loads rules before anything binds, --random-start repeats their chances, --report writes the
// clients' findings at the end with a summary, and --strict ends with code 3 when one is an error.
TEST(Program, FaultsFromAFileAndAStrictConformanceReport)
{
    QTemporaryDir folder;
    const QString faults = folder.filePath("faults.json");
    std::ofstream(faults.toStdString()) << R"([{"id":"nok","where":"tcp","what":"nok","types":["GETSTATE"],"next":1}])";
    const QString report = folder.filePath("report.json");
    for (const bool misbehave : { false, true }) {
        SCOPED_TRACE(misbehave ? "a client that breaks the protocol" : "a client that keeps it");
        SimulatorProcess program(
            Loopback({ "--start", "--faults", faults, "--random-start", "7", "--report", report, "--strict" }));
        const auto tcp = program.WaitForPort("TCP");
        ASSERT_TRUE(tcp) << program.Errors();
        ASSERT_EQ(Exchange(*tcp, R"({"type":"REGISTER","port":1,"queues":[]})"), R"({"type":"OK"})");
        EXPECT_EQ(
            Exchange(*tcp, R"({"type":"GETSTATE"})"), R"({"type":"NOK","message":"Simulovana chyba","code":"3"})");
        EXPECT_EQ(Exchange(*tcp, R"({"type":"GETSTATE"})"), R"({"type":"STATE","state":"normal"})");
        if (misbehave) {
            Exchange(*tcp, "{\"type\":\n", "127.0.0.2");
        }
        program.Terminate();
        EXPECT_EQ(program.WaitForExit(2s), misbehave ? 3 : 0);
        const std::string errors = program.Errors();
        EXPECT_NE(errors.find(misbehave ? "Conformance: 1 errors" : "Conformance: 0 errors"), std::string::npos)
            << errors;
        std::ifstream written(report.toStdString());
        const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        const auto parsed = parseJson(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->find("errors")->text(), misbehave ? "1" : "0");
        EXPECT_NE(program.Output().find("Fault injected: nok: the refusal"), std::string::npos);
    }

    SimulatorProcess badRule(Loopback({ "--faults", folder.filePath("missing.json") }));
    EXPECT_EQ(badRule.WaitForExit(), 2);
    std::ofstream(faults.toStdString()) << R"([{"where":"tcp","what":"explode"}])";
    SimulatorProcess faulty(Loopback({ "--faults", faults }));
    EXPECT_EQ(faulty.WaitForExit(), 2);
    EXPECT_NE(faulty.Errors().find("rule 1: \"what\" of a tcp rule"), std::string::npos);
}

// SIGTERM while clients connect and send: every connection closes, every thread ends, code 0 within
// two seconds, and each log line stands whole on a line of its own after its time.
TEST(Program, StopSignalEndsTheRunWhileClientsSend)
{
    SimulatorProcess program(Loopback({ "--start", "--control-port", "0" }));
    const auto tcp = program.WaitForPort("TCP");
    ASSERT_TRUE(tcp) << program.Errors();
    ASSERT_EQ(Exchange(*tcp, R"({"type":"REGISTER","port":1,"queues":[]})"), R"({"type":"OK"})");
    ClientLoad load(*tcp, R"({"type":"PING"})", 20, 6);
    ASSERT_TRUE(testing::waitUntil([&] { return load.Answered() >= 100; }, 20s)) << load.Answered() << " answered";

    // Control API clients meanwhile: one waiting for log entries that will not come, one holding a
    // connection that sends nothing.
    const auto control = program.WaitForPort("Control");
    ASSERT_TRUE(control);
    std::thread waiting([&] {
        httplib::Client api("127.0.0.1", *control);
        api.set_read_timeout(60, 0);
        api.Get("/log?after=999999999&wait=30000");
    });
    asio::io_context io;
    asio::ip::tcp::socket idle(io);
    idle.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), *control));
    std::this_thread::sleep_for(100ms);

    const auto stopping = std::chrono::steady_clock::now();
    program.Terminate();
    EXPECT_EQ(program.WaitForExit(5s), 0) << program.Errors();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s) << "ended within two seconds";
    load.Stop();
    waiting.join();
    EXPECT_FALSE(Accepts(*tcp));
    const std::string output = program.Output();
    const QRegularExpression line(
        QStringLiteral("^(TCP|UDP|Control) port: \\d+$|^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                       "(Client (dis)?connected: 127\\.0\\.0\\.1|Ping request received|Register "
                       "request received|Client registered: 127\\.0\\.0\\.1:1)$"));
    std::size_t lines = 0;
    for (const QString &text : QString::fromStdString(output).split('\n', Qt::SkipEmptyParts)) {
        EXPECT_TRUE(line.match(text).hasMatch()) << text.toStdString();
        ++lines;
    }
    EXPECT_GE(lines, 300u);
}

} // namespace

} // namespace kelvara::sim
