#include "device/tests/TestServer.h"
#include "launch/tests/SimulatorProcess.h"
#include "net/tests/NotificationListener.h"
#include "patients/PatientList.h"
#include "testsupport/WaitUntil.h"

#include "common/JsonParser.h"
#include "common/JsonWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

QStringList loopback(QStringList options)
{
    return QStringList{ "--headless", "--tcp-port", "0", "--udp-port", "0", "--listen", "127.0.0.1" } + options;
}

bool accepts(std::uint16_t port)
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
    EXPECT_EQ(help.waitForExit(), 0);
    const std::string name = QFileInfo(simulatorProgram()).fileName().toStdString();
    EXPECT_EQ(help.output().rfind("Usage: " + name + " [options]", 0), 0u) << help.output();
    SimulatorProcess version({ "--version" }, bare);
    EXPECT_EQ(version.waitForExit(), 0);
    EXPECT_EQ(version.output().rfind("KelvaraSimulator ", 0), 0u) << version.output();
}

// Wrong options, values and files: one line on standard error and code 2, before anything binds.
// Without --headless and without a display the program must not wait for a window either.
TEST(Program, WrongOptionsEndWithOneLineAndCodeTwo)
{
    QTemporaryDir folder;
    const QString broken = folder.filePath("broken.json");
    std::ofstream(broken.toStdString()) << "{\"patients\":[{\"id\":2}\n,{\"id\":}]}";
    const QString shared = folder.filePath("run.log");
    std::ofstream(shared.toStdString()) << "from an earlier run\n";
    const QString alias = folder.filePath("alias.log");
    std::filesystem::create_symlink(shared.toStdString(), alias.toStdString());
    const QString scenario = folder.filePath("scenario.json");
    std::ofstream(scenario.toStdString())
        << R"({"steps":[{"do":"mark","text":"a"},{"do":"repeat","count":2,"steps":[{"do":"fly"}]}]})";
    const std::vector<std::pair<QStringList, std::string>> cases = {
        { { "--headless", "--bogus" }, "KelvaraSimulator: Unknown option 'bogus'." },
        { { "--headless", "--tcp-port", "70000" },
            "KelvaraSimulator: --tcp-port: \"70000\" is not a port (0 to 65535)" },
        { { "--headless", "--device-id", "a-b" },
            "KelvaraSimulator: --device-id: \"a-b\" is not an identifier (1 to 32 characters A-Z and 0-9)" },
        { { "--headless", "--patients", folder.filePath("missing.json") },
            "KelvaraSimulator: " + folder.filePath("missing.json").toStdString()
                + ": cannot be read: No such file or directory" },
        { { "--headless", "--patients", folder.filePath("two\nlines.json") },
            "KelvaraSimulator: " + folder.filePath("two").toStdString()
                + "\\x0Alines.json: cannot be read: No such file or directory" },
        { { "--headless", "--patients", broken },
            "KelvaraSimulator: " + broken.toStdString()
                + ": parse error at line 2, column 8: syntax error while parsing value - unexpected '}'; "
                  "expected '[', '{', or a literal" },
        { { "--headless", "--log", folder.filePath("no/such/folder.log") }, "KelvaraSimulator: " },
        { { "--headless", "--start", "--report", folder.filePath("no/such/report.json") },
            "KelvaraSimulator: " + folder.filePath("no/such/report.json").toStdString()
                + ": cannot be written: No such file or directory" },
        { { "--headless", "--log", shared, "--report", shared },
            "KelvaraSimulator: --log and --report name one file (" + shared.toStdString()
                + "): the report would overwrite the log" },
        { { "--headless", "--log", alias, "--report", folder.path() + "/./run.log" },
            "KelvaraSimulator: --log and --report name one file (" },
        { { "--tcp-port", "x" }, "KelvaraSimulator: --tcp-port: \"x\" is not a port (0 to 65535)" },
        { { "--headless", "--device-id", "A\nB" }, "KelvaraSimulator: --device-id: \"A B\" is not an identifier" },
        { { "--headless", "--scenario", scenario },
            "KelvaraSimulator: " + scenario.toStdString() + ": step 2.1: unknown action \"fly\" (addPatient, " },
        { { "--headless", "--scenario", "tea-time" },
            "KelvaraSimulator: tea-time: cannot be read: No such file or directory (nor is it a stock scenario: "
            "busy-morning, flaky-network, restarts, lost-notifications)" },
        // Refused before the device or the API binds anything, so no port is ever open without the token.
        { { "--headless", "--start", "--control-port", "0", "--control-address", "0.0.0.0" },
            "KelvaraSimulator: --control-address 0.0.0.0 lets other computers reach the control API: set a control "
            "token too" },
    };
    QProcessEnvironment noDisplay;
    for (const auto &[options, message] : cases) {
        SCOPED_TRACE(options.join(' ').toStdString());
        SimulatorProcess program(options, noDisplay);
        EXPECT_EQ(program.waitForExit(), 2);
        const std::string errors = program.errors();
        EXPECT_EQ(errors.rfind(message, 0), 0u) << errors;
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
        EXPECT_EQ(program.output(), "");
    }
}

std::string fileText(const QString &path)
{
    std::ifstream file(path.toStdString());
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A launch that fails makes nothing and leaves an existing file as it was: rules of one id in a
// faults file end with the file, the rule and the reason and code 2 (not an abort), a report in a
// missing folder makes no log, and a taken port takes back the files that the launch made.
TEST(Program, ALaunchThatFailsMakesNothing)
{
    QTemporaryDir folder;
    const QString faults = folder.filePath("faults.json");
    std::ofstream(faults.toStdString())
        << R"([{"id":"x","where":"tcp","what":"close"},{"id":"x","where":"tcp","what":"reset"}])";
    const QString log = folder.filePath("device.log");
    const QString report = folder.filePath("report.json");
    const auto made = [&] { return QFile::exists(log) || QFile::exists(report); };

    SimulatorProcess twice(loopback({ "--start", "--faults", faults, "--log", log, "--report", report }));
    EXPECT_EQ(twice.waitForExit(), 2);
    EXPECT_EQ(twice.errors(),
        "KelvaraSimulator: " + faults.toStdString() + ": rule 2: the id \"x\" is the id of rule 1 too\n");
    EXPECT_FALSE(made());

    const QString nowhere = folder.filePath("no/such/report.json");
    SimulatorProcess missing(loopback({ "--start", "--log", log, "--report", nowhere }));
    EXPECT_EQ(missing.waitForExit(), 2);
    EXPECT_FALSE(made());
    std::ofstream(log.toStdString()) << "kept\n";
    SimulatorProcess existing(loopback({ "--start", "--log", log, "--report", nowhere }));
    EXPECT_EQ(existing.waitForExit(), 2);
    EXPECT_EQ(fileText(log), "kept\n");
    QFile::remove(log);

    TestServer other;
    SimulatorProcess taken({ "--headless", "--start", "--tcp-port", QString::number(other.port()), "--udp-port", "0",
        "--listen", "127.0.0.1", "--log", log, "--report", report });
    EXPECT_EQ(taken.waitForExit(), 1);
    EXPECT_FALSE(made());
}

// Rules without an id take ids that no rule of their list names, so a list that names "fault-1"
// after a rule without an id loads.
TEST(Program, RulesWithoutAnIdTakeFreeIds)
{
    QTemporaryDir folder;
    const QString faults = folder.filePath("faults.json");
    std::ofstream(faults.toStdString())
        << R"([{"where":"tcp","what":"close","types":["LOG"]},{"id":"fault-1","where":"tcp","what":"reset","types":["LOG"]}])";
    SimulatorProcess program(loopback({ "--faults", faults, "--control-port", "0" }));
    const auto control = program.waitForPort("Control");
    ASSERT_TRUE(control) << program.errors();
    httplib::Client api("127.0.0.1", *control);
    const auto listed = api.Get("/faults");
    ASSERT_TRUE(listed);
    const auto rules = parseJson(listed->body);
    ASSERT_TRUE(rules && rules->size() == 2) << listed->body;
    EXPECT_EQ(rules->at(0).find("id")->text(), "fault-2");
    EXPECT_EQ(rules->at(1).find("id")->text(), "fault-1");
    program.terminate();
    EXPECT_EQ(program.waitForExit(), 0);
}

TEST(Program, ATakenPortEndsWithItsLineAndCodeOne)
{
    TestServer other;
    SimulatorProcess program({ "--headless", "--start", "--tcp-port", QString::number(other.port()), "--udp-port", "0",
        "--listen", "127.0.0.1" });
    EXPECT_EQ(program.waitForExit(), 1);
    const std::string errors = program.errors();
    EXPECT_NE(errors.find(std::to_string(other.port())), std::string::npos) << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;

    SimulatorProcess control({ "--headless", "--control-port", QString::number(other.port()) });
    EXPECT_EQ(control.waitForExit(), 1);
    EXPECT_NE(control.errors().find("control port"), std::string::npos);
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
        loopback({ "--start", "--device-id", "CI0001", "--patients", list, "--control-port", "0" }));
    const auto control = program.waitForPort("Control");
    const auto tcp = program.waitForPort("TCP");
    ASSERT_TRUE(control && tcp) << program.output() << program.errors();
    httplib::Client api("127.0.0.1", *control);

    auto device = api.Get("/device");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->status, 200);
    EXPECT_EQ(device->body,
        R"({"id":"CI0001","started":true,"state":"normal","tcpPort":)" + std::to_string(*tcp) + R"(,"udpPort":)"
            + std::to_string(*program.waitForPort("UDP"))
            + R"(,"patients":2,"clients":0,"logWriteError":null,"refused":{"host":0,"origin":0,"token":0,"contentType":0}})");

    NotificationListener listener;
    ASSERT_EQ(roundTrip(*tcp, R"({"type":"REGISTER","port":)" + std::to_string(listener.port()) + R"(,"queues":[1]})"),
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
    EXPECT_EQ(roundTrip(*tcp, R"({"type":"GETPATIENTS"})"), listed->body) << "the device's list form, both ways";
    const auto patients = TPacientList::LoadFromJSON(*parseJson(listed->body));
    ASSERT_EQ(patients.count(), 3u);
    EXPECT_EQ(roundTrip(*tcp, R"({"type":"PING"})"),
        R"({"type":"PATIENTHASH","hash":")" + patients.getHash() + R"(","state":"normal"})");

    const auto state = api.Put("/device/state", R"({"state":"break"})", "application/json");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_EQ(listener.nextMessage(), R"({"type":"STATE","state":"break","until":"0"})");

    const auto clients = api.Get("/clients");
    ASSERT_TRUE(clients);
    EXPECT_EQ(clients->body, R"([{"ip":"127.0.0.1","port":)" + std::to_string(listener.port()) + R"(,"queues":[1]}])");

    program.terminate();
    EXPECT_EQ(program.waitForExit(2s), 0);
    EXPECT_FALSE(accepts(*tcp));
    EXPECT_FALSE(accepts(*control));
    const std::string output = program.output();
    EXPECT_NE(output.find(" Client registered: 127.0.0.1:" + std::to_string(listener.port()) + "\n"), std::string::npos)
        << output;
}

// A stock scenario at a CI's speed: the device restarts by itself, a client that registers again after
// each restart hears of the patients that arrive, and the control API follows the scenario to its end.
TEST(Program, AStockScenarioRunsHeadlessAtSpeed)
{
    SimulatorProcess program(loopback(
        { "--start", "--scenario", "restarts", "--speed", "3000", "--random-start", "11", "--control-port", "0" }));
    const auto control = program.waitForPort("Control");
    ASSERT_TRUE(control) << program.output() << program.errors();
    httplib::Client api("127.0.0.1", *control);
    std::string status;
    const bool finished = testing::waitUntil(
        [&] {
            const auto answer = api.Get("/scenario");
            status = answer ? answer->body : std::string();
            return status.rfind(R"({"phase":"finished","name":"restarts","speed":3000,)", 0) == 0;
        },
        30s, 50ms);
    EXPECT_TRUE(finished) << status;
    program.terminate();
    EXPECT_EQ(program.waitForExit(5s), 0);
    const std::string output = program.output();
    EXPECT_NE(output.find(" Scenario started: restarts, speed 3000\n"), std::string::npos) << output;
    EXPECT_NE(output.find(" Scenario step 3.3, round 3 of 3: restart with a new identifier\n"), std::string::npos);
    EXPECT_NE(output.find(" Scenario step 4: mark: No more restarts\n"), std::string::npos);
    EXPECT_NE(output.find(" Scenario finished: "), std::string::npos);
}

// A token from the environment, out of the process list, guards every control request, and
// nothing that the program writes shows it.
TEST(Program, AControlTokenFromTheEnvironmentGuardsTheApi)
{
    const std::string token = "ci-t0ken-42";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KELVARA_CONTROL_TOKEN"), QString::fromStdString(token));
    SimulatorProcess program(loopback({ "--start", "--control-port", "0" }), environment);
    const auto control = program.waitForPort("Control");
    ASSERT_TRUE(control) << program.errors();
    httplib::Client api("127.0.0.1", *control);
    for (const char *wrong : { "", "ci-t0ken-4", "ci-t0ken-43" }) {
        api.set_bearer_token_auth(wrong);
        const auto refused = api.Post("/device/stop");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 401) << wrong;
        EXPECT_EQ(refused->get_header_value("WWW-Authenticate"), "Bearer");
    }
    api.set_bearer_token_auth(token);
    const auto stopped = api.Post("/device/stop");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, 200) << stopped->body;

    program.terminate();
    EXPECT_EQ(program.waitForExit(2s), 0);
    const std::string output = program.output();
    EXPECT_NE(output.find(" Control API refused a request from 127.0.0.1 ("), std::string::npos) << output;
    EXPECT_EQ(output.find("t0ken"), std::string::npos) << output;
    EXPECT_EQ(program.errors().find("t0ken"), std::string::npos) << program.errors();
}

// Ports picked with 0 at the first start are bound again by every later start of the process, so
// that what a client or a script learnt stays true; a port taken meanwhile fails the start, saying
// which and why.
TEST(Program, PortsPickedAtTheFirstStartStayForLaterStarts)
{
    SimulatorProcess program(loopback({ "--start", "--control-port", "0", "--device-id", "CI0001" }));
    const auto control = program.waitForPort("Control");
    const auto tcp = program.waitForPort("TCP");
    const auto udp = program.waitForPort("UDP");
    ASSERT_TRUE(control && tcp && udp) << program.output() << program.errors();
    httplib::Client api("127.0.0.1", *control);
    const std::string ports = R"("tcpPort":)" + std::to_string(*tcp) + R"(,"udpPort":)" + std::to_string(*udp) + R"(,)";
    const auto post = [&](const char *path) {
        const auto answer = api.Post(path);
        return answer ? std::to_string(answer->status) + " " + answer->body : std::string("no answer");
    };

    const std::string stopped = post("/device/stop");
    EXPECT_EQ(stopped.rfind("200 ", 0), 0u) << stopped;
    EXPECT_NE(stopped.find(ports), std::string::npos) << "kept while stopped: " << stopped;
    EXPECT_FALSE(accepts(*tcp));
    const std::string started = post("/device/start");
    EXPECT_EQ(started.rfind("200 ", 0), 0u) << started;
    EXPECT_NE(started.find(ports), std::string::npos) << started;
    EXPECT_EQ(roundTrip(*tcp, R"({"type":"REGISTER","port":1,"queues":[]})"), R"({"type":"OK"})");
    {
        asio::io_context io;
        asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
        socket.send_to(asio::buffer(std::string(R"({"type":"DISCOVER_REQUEST"})")),
            asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), *udp));
        socket.non_blocking(true);
        std::array<char, 512> answer{};
        std::size_t length = 0;
        asio::error_code error = asio::error::would_block;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (error == asio::error::would_block && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            length = socket.receive(asio::buffer(answer), 0, error);
        }
        ASSERT_FALSE(error) << error.message();
        EXPECT_NE(std::string(answer.data(), length).find(R"("mac":"CI0001")"), std::string::npos);
    }
    EXPECT_EQ(post("/device/stop").rfind("200 ", 0), 0u);
    {
        asio::io_context io;
        asio::ip::tcp::acceptor taken(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), *tcp));
        const std::string refused = post("/device/start");
        EXPECT_EQ(refused.rfind("500 ", 0), 0u) << refused;
        EXPECT_NE(refused.find("TCP port " + std::to_string(*tcp) + " cannot be opened"), std::string::npos) << refused;
        EXPECT_EQ(post("/device/stop").rfind("200 ", 0), 0u) << "it counts as started, as after the operator's click";
    }
    const std::string again = post("/device/start");
    EXPECT_EQ(again.rfind("200 ", 0), 0u) << again;
    EXPECT_NE(again.find(ports), std::string::npos) << again;
    EXPECT_TRUE(accepts(*tcp));
    program.terminate();
    EXPECT_EQ(program.waitForExit(5s), 0) << program.errors();
    const std::string output = program.output();
    for (const std::string &line : { "TCP port: " + std::to_string(*tcp), "UDP port: " + std::to_string(*udp) }) {
        std::size_t count = 0;
        for (std::size_t at = output.find(line + "\n"); at != std::string::npos;
             at = output.find(line + "\n", at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, 3u) << "printed at each start that served: " << output;
    }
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
            loopback({ "--start", "--faults", faults, "--random-start", "7", "--report", report, "--strict" }));
        const auto tcp = program.waitForPort("TCP");
        ASSERT_TRUE(tcp) << program.errors();
        ASSERT_EQ(roundTrip(*tcp, R"({"type":"REGISTER","port":1,"queues":[]})"), R"({"type":"OK"})");
        EXPECT_EQ(
            roundTrip(*tcp, R"({"type":"GETSTATE"})"), R"({"type":"NOK","message":"Simulovana chyba","code":"3"})");
        EXPECT_EQ(roundTrip(*tcp, R"({"type":"GETSTATE"})"), R"({"type":"STATE","state":"normal"})");
        if (misbehave) {
            roundTrip(*tcp, "{\"type\":\n", "127.0.0.2");
        }
        program.terminate();
        EXPECT_EQ(program.waitForExit(2s), misbehave ? 3 : 0);
        const std::string errors = program.errors();
        EXPECT_NE(errors.find(misbehave ? "Conformance: 1 error," : "Conformance: 0 errors"), std::string::npos)
            << errors;
        std::ifstream written(report.toStdString());
        const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        const auto parsed = parseJson(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->find("errors")->text(), misbehave ? "1" : "0");
        EXPECT_NE(program.output().find("Fault injected: nok: the refusal"), std::string::npos);
    }

    SimulatorProcess badRule(loopback({ "--faults", folder.filePath("missing.json") }));
    EXPECT_EQ(badRule.waitForExit(), 2);
    std::ofstream(faults.toStdString()) << R"([{"where":"tcp","what":"explode"}])";
    SimulatorProcess faulty(loopback({ "--faults", faults }));
    EXPECT_EQ(faulty.waitForExit(), 2);
    EXPECT_NE(faulty.errors().find("rule 1: \"what\" of a tcp rule"), std::string::npos);
}

// A correct client through the stock restarts scenario, fast and strict: the device forgets it at
// every restart, and it learns so from its first refused request, registers again and fetches the
// list once. The report judges it by what it could know, so the run ends with code 0.
TEST(Program, ACorrectClientPassesTheRestartsScenarioStrictly)
{
    QTemporaryDir folder;
    const QString report = folder.filePath("report.json");
    SimulatorProcess program(
        loopback({ "--start", "--scenario", "restarts", "--speed", "120", "--strict", "--report", report }));
    const auto tcp = program.waitForPort("TCP");
    ASSERT_TRUE(tcp) << program.errors();
    NotificationListener listener;
    const std::string notRegistered = R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})";
    const std::string registration
        = R"({"type":"REGISTER","port":)" + std::to_string(listener.port()) + R"(,"queues":[1]})";
    // A request as the client sends it: nothing when the device is between its servers' stop and start.
    const auto send = [&](const std::string &request) -> std::string {
        try {
            return roundTrip(*tcp, request, "127.0.0.1", 2s).value_or("");
        } catch (const std::exception &) {
            return {};
        }
    };
    const auto fetch = [&] { return send(R"({"type":"GETPATIENTS"})").find("PATIENTLIST") != std::string::npos; };
    ASSERT_EQ(send(registration), R"({"type":"OK"})");
    ASSERT_TRUE(fetch());
    std::string known; // the hash of the list the client holds; empty until a PING told it
    int registrations = 1;
    const auto start = std::chrono::steady_clock::now();
    while (!program.waitForOutput("Scenario finished", 1ms) && std::chrono::steady_clock::now() - start < 60s) {
        while (listener.waitingMessage()) { }
        const std::string pong = send(R"({"type":"PING"})");
        if (pong == notRegistered) {
            if (send(registration) == R"({"type":"OK"})") {
                ++registrations;
                fetch();
                known.clear();
            }
        } else if (const auto reply = parseJson(pong); reply && reply->find("hash") != nullptr) {
            const std::string hash = reply->find("hash")->text();
            // A fetch that fails is made again at the next turn.
            if (known.empty() || hash == known || fetch()) {
                known = hash;
            }
        }
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_GE(registrations, 5) << "the client came back after the restarts";
    send(R"({"type":"UNREGISTER"})");
    program.terminate();
    EXPECT_EQ(program.waitForExit(5s), 0) << program.errors();
    EXPECT_NE(program.errors().find("Conformance: 0 errors"), std::string::npos) << program.errors();
}

// A suite resets the device between its tests: the --log file keeps every entry that the reset let
// go, and --strict still fails the run on an error that a reset cleared from the report.
TEST(Program, AResetKeepsTheLogFileAndTheStrictVerdict)
{
    QTemporaryDir folder;
    const QString logFile = folder.filePath("device.log");
    const QString report = folder.filePath("report.json");
    SimulatorProcess program(
        loopback({ "--start", "--control-port", "0", "--log", logFile, "--report", report, "--strict" }));
    const auto tcp = program.waitForPort("TCP");
    const auto control = program.waitForPort("Control");
    ASSERT_TRUE(tcp && control) << program.errors();
    roundTrip(*tcp, R"({"type":"GETSTATE"})", "127.0.0.2"); // not registered: an error
    httplib::Client api("127.0.0.1", *control);
    const auto reset = api.Post("/reset", "", "application/json");
    ASSERT_TRUE(reset && reset->status == 200) << (reset ? reset->body : "no answer");
    const auto conformance = api.Get("/conformance");
    ASSERT_TRUE(conformance);
    EXPECT_EQ(conformance->body, R"({"errors":0,"warnings":0,"hints":0,"clients":[]})");
    ASSERT_EQ(roundTrip(*tcp, R"({"type":"REGISTER","port":1,"queues":[]})"), R"({"type":"OK"})");

    program.terminate();
    EXPECT_EQ(program.waitForExit(5s), 3) << "the error before the reset fails the run";
    EXPECT_NE(program.errors().find("Findings that resets cleared during the run: errors 1, warnings 0, hints 0"),
        std::string::npos)
        << program.errors();
    std::ifstream saved(report.toStdString());
    const auto parsed = parseJson(std::string(std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->find("errors")->text(), "0");
    EXPECT_EQ(toCompactText(*parsed->find("cleared")), R"({"errors":1,"warnings":0,"hints":0})");
    std::ifstream written(logFile.toStdString());
    const std::string log((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    const std::size_t before = log.find(" Get state request received\n");
    const std::size_t after = log.find(" Device reset: as at launch, state normal\n");
    EXPECT_NE(before, std::string::npos) << log;
    EXPECT_NE(after, std::string::npos) << log;
    EXPECT_LT(before, after) << log;
    EXPECT_NE(log.find(" Register request received\n", after), std::string::npos) << log;
}

// SIGTERM while clients connect and send: every connection closes, every thread ends, code 0 within
// two seconds, and each log line stands whole on a line of its own after its time.
TEST(Program, StopSignalEndsTheRunWhileClientsSend)
{
    SimulatorProcess program(loopback({ "--start", "--control-port", "0" }));
    const auto tcp = program.waitForPort("TCP");
    ASSERT_TRUE(tcp) << program.errors();
    ASSERT_EQ(roundTrip(*tcp, R"({"type":"REGISTER","port":1,"queues":[]})"), R"({"type":"OK"})");
    ClientLoad load(*tcp, R"({"type":"PING"})", 20, 6);
    ASSERT_TRUE(testing::waitUntil([&] { return load.answered() >= 100; }, 20s)) << load.answered() << " answered";

    // Control API clients meanwhile: one waiting for log entries that will not come, one holding a
    // connection that sends nothing.
    const auto control = program.waitForPort("Control");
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
    program.terminate();
    EXPECT_EQ(program.waitForExit(5s), 0) << program.errors();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s) << "ended within two seconds";
    load.stop();
    waiting.join();
    EXPECT_FALSE(accepts(*tcp));
    const std::string output = program.output();
    const QRegularExpression line(
        QStringLiteral("^(TCP|UDP|Control) port: \\d+$|^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                       "(Client (dis)?connected: 127\\.0\\.0\\.1|Ping request received|Register "
                       "request received|Client registered: 127\\.0\\.0\\.1:1|Device started: state normal|Device "
                       "stopped: state off|No request within 3000 ms, connection closed: 127\\.0\\.0\\.1)$"));
    std::size_t lines = 0;
    for (const QString &text : QString::fromStdString(output).split('\n', Qt::SkipEmptyParts)) {
        EXPECT_TRUE(line.match(text).hasMatch()) << text.toStdString();
        ++lines;
    }
    EXPECT_GE(lines, 300u);
}

// Either stop signal ends a run that has been idle for a while, every thread asleep and none looking
// at a flag now and then: the signal itself wakes it. Code 0, and the log written to its end.
TEST(Program, EitherStopSignalEndsAnIdleRun)
{
    for (const bool interrupt : { true, false }) {
        SCOPED_TRACE(interrupt ? "SIGINT" : "SIGTERM");
        SimulatorProcess program(loopback({ "--start", "--control-port", "0" }));
        const auto tcp = program.waitForPort("TCP");
        ASSERT_TRUE(tcp && program.waitForPort("Control")) << program.errors();
        EXPECT_EQ(roundTrip(*tcp, R"({"type":"GETSTATE"})"),
            R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})");
        std::this_thread::sleep_for(300ms);
        if (interrupt) {
            program.interrupt();
        } else {
            program.terminate();
        }
        EXPECT_EQ(program.waitForExit(5s), 0) << program.errors();
        EXPECT_NE(program.output().find(" Client connected: 127.0.0.1\n"), std::string::npos) << program.output();
        EXPECT_FALSE(accepts(*tcp));
    }
}

// A stop signal sent as soon as the program has said its first port, while the device still
// starts, ends the run as any stop signal does: code 0, not the end by the signal itself.
TEST(Program, AStopSignalRightAfterTheFirstPortLineEndsTheRunCleanly)
{
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        SimulatorProcess program(loopback({ "--start", "--control-port", "0" }));
        ASSERT_TRUE(program.waitForPort("Control")) << program.errors();
        program.terminate();
        EXPECT_EQ(program.waitForExit(5s), 0) << program.errors();
    }
}

// With --log-keep the control API shows the newest entries and counts the others, while the --log
// file, written in batches, holds every entry up to the stop signal, each once and in order.
TEST(Program, TheLogFileKeepsWhatMemoryLetsGo)
{
    QTemporaryDir folder;
    const QString logFile = folder.filePath("device.log");
    SimulatorProcess program(loopback({ "--start", "--control-port", "0", "--log", logFile, "--log-keep", "20" }));
    const auto tcp = program.waitForPort("TCP");
    const auto control = program.waitForPort("Control");
    ASSERT_TRUE(tcp && control) << program.errors();
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(roundTrip(*tcp, R"({"type":"PING"})"));
    }
    httplib::Client api("127.0.0.1", *control);
    // The entries not yet in the file stay until the log writer's next batch has taken them.
    const auto settled = [](const httplib::Result &answer) {
        const auto entries = answer ? parseJson(answer->body) : std::nullopt;
        return entries && entries->isArray() && entries->size() == 20u;
    };
    auto answer = api.Get("/log?after=0");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (answer && !settled(answer) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        answer = api.Get("/log?after=0");
    }
    ASSERT_TRUE(answer);
    const auto entries = parseJson(answer->body);
    ASSERT_TRUE(entries && entries->isArray()) << answer->body;
    ASSERT_EQ(entries->size(), 20u) << answer->body;
    const std::uint64_t first = std::stoull(entries->at(0).find("seq")->text());
    ASSERT_NE(entries->at(0).find("dropped"), nullptr) << answer->body;
    EXPECT_EQ(entries->at(0).find("dropped")->text(), std::to_string(first - 1));

    program.terminate();
    EXPECT_EQ(program.waitForExit(5s), 0) << program.errors();
    std::ifstream written(logFile.toStdString());
    std::vector<std::string> lines;
    for (std::string line; std::getline(written, line);) {
        lines.push_back(line);
    }
    // 90 entries for the pings, and the start's and the stop's.
    ASSERT_GE(lines.size(), first + 19);
    const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    std::size_t pings = 0;
    for (const std::string &line : lines) {
        EXPECT_TRUE(time.match(QString::fromStdString(line)).hasMatch()) << line;
        pings += line.ends_with(" Ping request received") ? 1 : 0;
    }
    EXPECT_EQ(pings, 30u);
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(lines[first - 1 + i].substr(24), entries->at(i).find("text")->text()) << "entry " << first + i;
    }
}

// Silent connections from one address, more than the whole the device serves, lock no one else out:
// that address gets its share (half the whole), its connections past it are closed at once, another
// address is served at once, and the silent ones are closed after the first-byte time-out.
TEST(Program, SilentConnectionsFromOneAddressLockNoOneOut)
{
    SimulatorProcess program(loopback({ "--start", "--max-connections", "6", "--first-byte-timeout", "1000" }));
    const auto tcp = program.waitForPort("TCP");
    ASSERT_TRUE(tcp) << program.errors();
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(silentConnection(io, *tcp, "127.0.0.2"));
    }
    EXPECT_EQ(roundTrip(*tcp, R"({"type":"GETSTATE"})", "127.0.0.3"),
        R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})");
    for (auto &connection : silent) {
        EXPECT_TRUE(closedWithin(connection, 10s));
    }
    program.terminate();
    EXPECT_EQ(program.waitForExit(5s), 0) << program.errors();
    const QString output = QString::fromStdString(program.output());
    EXPECT_EQ(output.count(" No request within 1000 ms, connection closed: 127.0.0.2\n"), 3) << output.toStdString();
    EXPECT_EQ(
        output.count(" Connections from 127.0.0.2 refused: it holds 3 connections, as many as one address may\n"), 1)
        << output.toStdString();
}

} // namespace

} // namespace kelvara::sim
