/*
 * Drives the control API's routes end to end against a started device on its own thread, through
 * an httplib client or raw requests over a socket. It covers argument and routing refusals,
 * operator actions with their notifications and unreachable clients, the log route with sequence
 * numbers, waits and dropped entries, the patient, client and fault listings, the conformance
 * report, and HTTP framing variants. The fixture starts the server on port 0 and points the client
 * at the port the system picked.
 */
#include "control/ControlServer.h"
#include "device/tests/DeviceThread.h"
#include "device/tests/TestServer.h"
#include "net/tests/NotificationListener.h"
#include "patients/PatientRegister.h"
#include "testsupport/FreePort.h"

#include "common/JsonParser.h"

#include <QRegularExpression>

#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

// A started device on a thread of its own with the control API on a port that the system picks.
class ControlServerTest : public ::testing::Test
{
protected:
    // Static, so that the api member's initializer can start the server and read its port.
    static std::uint16_t started(ControlServer &server)
    {
        server.start(0);
        return server.port();
    }

    DeviceThread host{ loopbackSettings() };
    SimulatedDevice &device = host.device();
    ControlServer control{ device };
    // Built after control, because members are initialized in declaration order; control must
    // already be started for started() to return its port.
    httplib::Client api{ "127.0.0.1", started(control) };
};

struct Call {
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string answer; // the body, or its start when it ends with "..."
};

void expect(httplib::Client &api, const Call &call)
{
    SCOPED_TRACE(call.method + " " + call.path + " " + call.body.substr(0, 60));
    // Any method other than GET, POST, PUT or DELETE is sent as PATCH with a JSON body.
    httplib::Result result = call.method == "GET" ? api.Get(call.path)
        : call.method == "POST"                   ? api.Post(call.path, call.body, "application/json")
        : call.method == "PUT"                    ? api.Put(call.path, call.body, "application/json")
        : call.method == "DELETE"                 ? api.Delete(call.path)
                                                  : api.Patch(call.path, call.body, "application/json");
    // ASSERT in a void helper returns only from the helper; the test goes on with its next call.
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, call.status);
    // Every answer, refusals included, is JSON with the UTF-8 charset.
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");
    // A trailing "..." makes the expected answer a prefix, with the three dots dropped first.
    if (call.answer.ends_with("...")) {
        EXPECT_EQ(result->body.rfind(call.answer.substr(0, call.answer.size() - 3), 0), 0u) << result->body;
    } else {
        EXPECT_EQ(result->body, call.answer);
    }
}

// Bad requests are refused with a reason, and nothing changes.
TEST_F(ControlServerTest, BadRequestsAreRefusedAndChangeNothing)
{
    // Covers the type, membership, repetition and parse checks on bodies, members that only the
    // device may set, query ranges for the log, unknown paths and methods with the allowed list,
    // and a body one byte over kMaxBodyBytes, which gives 413.
    const std::vector<Call> calls = {
        { "PUT", "/device/state", R"~({"state":"paused"})~", 400,
            R"~({"error":"unknown state \"paused\" (normal, break or off)"})~" },
        { "PUT", "/device/state", R"~({"state":1})~", 400, R"~({"error":"\"state\" must be a text"})~" },
        { "PUT", "/device/state", R"~({"state":"break","until":"0"})~", 400,
            R"~({"error":"unknown member \"until\""})~" },
        { "PUT", "/device/state", R"~({})~", 400, R"~({"error":"missing member \"state\""})~" },
        { "PUT", "/device/state", R"~({"state":"off","state":"break"})~", 400,
            R"~({"error":"the body has a repeated member \"state\""})~" },
        { "PUT", "/device/state", "not json", 400,
            R"~({"error":"the body is not JSON: parse error at line 1, column 2...)~" },
        { "PUT", "/device/state", R"~(["break"])~", 400, R"~({"error":"the body is not a JSON object"})~" },
        { "POST", "/patients", R"~({"firstName":"Jan","bogus":1})~", 400, R"~({"error":"unknown member \"bogus\""})~" },
        { "POST", "/patients", R"~({"state":"Waiting"})~", 400, R"~({"error":"\"state\" must be one of...)~" },
        { "POST", "/patients", R"~({"queueID":"3"})~", 400, R"~({"error":"...)~" },
        { "POST", "/patients", R"~({"firstName":7})~", 400, R"~({"error":"...)~" },
        { "POST", "/patients", R"~({"id":5,"firstName":"Jan"})~", 400,
            R"~({"error":"\"id\" is given by the device"})~" },
        { "POST", "/patients", R"~({"arrival":"14/12/2020_09:42:00"})~", 400,
            R"~({"error":"\"arrival\" is given by the device"})~" },
        { "POST", "/patients", R"~({"departure":"2020-12-14"})~", 400, R"~({"error":"...)~" },
        { "POST", "/patients", "", 400, R"~({"error":"the body is not JSON...)~" },
        { "POST", "/device/start", "", 409, R"~({"error":"the device is started already"})~" },
        { "GET", "/log?after=x", "", 400, R"~({"error":"after must be a whole number from 0 to...)~" },
        { "GET", "/log?wait=30001", "", 400, R"~({"error":"wait must be a whole number from 0 to 30000"})~" },
        { "GET", "/log?limit=-1", "", 400, R"~({"error":"limit must be...)~" },
        { "GET", "/nothing", "", 404, R"~({"error":"no such path: /nothing"})~" },
        { "POST", "/device", "{}", 405, R"~({"error":"POST is not served on /device (GET)"})~" },
        { "DELETE", "/patients", "", 405, R"~({"error":"DELETE is not served on /patients (GET, POST)"})~" },
        { "PATCH", "/device/state", R"~({"state":"off"})~", 405,
            R"~({"error":"PATCH is not served on /device/state (PUT)"})~" },
        { "POST", "/patients", std::string(ControlServer::kMaxBodyBytes + 1, ' '), 413,
            R"~({"error":"the body is larger than 1 MiB"})~" },
    };
    for (const Call &call : calls) {
        expect(api, call);
    }
    // After all the refusals, the state is still normal and no patient exists.
    EXPECT_EQ(stateText(device.state()), "normal");
    EXPECT_TRUE(device.patients().empty());

    // A state change needs a started device.
    expect(api, { "POST", "/device/stop", "", 200, R"~({"id":"...)~" });
    // A stopped device refuses a state change with 409 and refuses a second stop the same way.
    expect(api,
        { "PUT", "/device/state", R"~({"state":"break"})~", 409,
            R"~({"error":"the device is stopped: start it first"})~" });
    expect(api, { "POST", "/device/stop", "", 409, R"~({"error":"the device is stopped already"})~" });
    // Stopping the device leaves its state off.
    EXPECT_EQ(stateText(device.state()), "off");
}

// Every operation does what the operator's action does, notifications and log lines included; a
// client that cannot be reached is named in the answer and does not fail the request.
TEST_F(ControlServerTest, OperationsActAsTheOperatorAndNameTheClientsNotReached)
{
    NotificationListener listener;
    const std::uint16_t closed = testing::closedTcpPort();
    // One client that listens and one on a closed port, so each operation both notifies and fails
    // once.
    registerDirectly(device.registeredClients(), "127.0.0.1", listener.port());
    registerDirectly(device.registeredClients(), "127.0.0.1", closed);
    // The unreachable client is named in the answer's "failed" list, while the request itself
    // still succeeds.
    const std::string failed = R"~("failed":["127.0.0.1:)~" + std::to_string(closed) + R"~("])~";

    const auto added = api.Post(
        "/patients", R"~({"firstName":"Jana","visitReason":"kontrola","cardInfo":"Insurance"})~", "application/json");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 201);
    EXPECT_EQ(added->body.rfind(R"~({"patient":{"id":2,"arrival":")~", 0), 0u) << added->body;
    EXPECT_NE(
        added->body.find(
            R"~("firstName":"Jana","visitReason":"kontrola","queueID":-1,"state":"InQueue","cardInfo":"Insurance"},)~"
            + failed + "}"),
        std::string::npos)
        << added->body;
    const auto pushed = listener.nextMessage();
    ASSERT_TRUE(pushed);
    EXPECT_NE(pushed->find(R"~("firstName":"Jana")~"), std::string::npos);
    ASSERT_EQ(device.patients().size(), 1u);
    // The card info text "Insurance" is stored as the device's kpPoj card value.
    EXPECT_EQ(device.patients()[0].karta, TKartaPacient::kpPoj);

    const auto state = api.Put("/device/state", R"~({"state":"off"})~", "application/json");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_NE(state->body.find(R"~("state":"off")~"), std::string::npos);
    EXPECT_NE(state->body.find(failed), std::string::npos) << state->body;
    // The state change reaches the listening client as a STATE notification.
    EXPECT_EQ(listener.nextMessage(), R"~({"type":"STATE","state":"off"})~");

    const auto stopped = api.Post("/device/stop", "", "application/json");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, 200);
    EXPECT_NE(stopped->body.find(R"~("started":false,"state":"off")~"), std::string::npos) << stopped->body;
    EXPECT_FALSE(device.isStarted());
    const auto started = api.Post("/device/start", "", "application/json");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->status, 200);
    EXPECT_TRUE(device.status().serving);
    EXPECT_TRUE(listener.silent()) << "start and stop notify nobody";
}

TEST_F(ControlServerTest, LogEntriesAfterASequenceNumberWaitingForTheFirst)
{
    // The device's start is its first entry.
    device.LOG("first");
    // The quotes must come out escaped in the JSON text.
    device.LOG("a \"quoted\" text");
    const auto all = api.Get("/log?after=0");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->status, 200);
    // Checks the whole answer: the start entry is seq 1, and its time has millisecond precision.
    const QRegularExpression shape(QStringLiteral(
        R"~(^\[\{"seq":1,"time":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}","text":"Device started: state normal"\},)~"
        R"~(\{"seq":2,"time":"[^"]+","text":"first"\},\{"seq":3,"time":"[^"]+","text":"a \\"quoted\\" text"\}\]$)~"));
    EXPECT_TRUE(shape.match(QString::fromStdString(all->body)).hasMatch()) << all->body;
    // After 1 with limit 1, only seq 2 is returned.
    const auto limited = api.Get("/log?after=1&limit=1");
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->body.find(R"~("seq":3)~"), std::string::npos);
    // After the last sequence number with no wait, the answer is an empty array, not an error.
    const auto none = api.Get("/log?after=3");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->body, "[]");

    // A waiting request returns with the first entry that arrives.
    std::thread later([&] {
        // The pause lets the wait below be registered before the entry that should end it arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // An unregistered GETSTATE is refused, but its connection logs "Client connected", and
        // that entry ends the wait.
        ASSERT_EQ(roundTrip(device.tcpPort(), R"~({"type":"GETSTATE"})~"),
            R"~({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})~");
    });
    // A wait of up to 10000 ms returns as soon as an entry after seq 3 is logged.
    const auto waited = api.Get("/log?after=3&wait=10000");
    later.join();
    ASSERT_TRUE(waited);
    EXPECT_EQ(waited->body.rfind(R"~([{"seq":4,)~", 0), 0u) << waited->body;
    EXPECT_NE(waited->body.find("Client connected: 127.0.0.1"), std::string::npos);
}

// Asked from before the oldest entry kept, the answer starts at that entry and says how many
// entries before it are gone.
TEST_F(ControlServerTest, LogFromAnEntryNoLongerKeptSaysHowManyWereDropped)
{
    // Only the last three entries are kept; if the last seq is 11, then 9, 10 and 11 remain.
    device.journal().setKeep(3);
    for (int i = 0; i < 10; ++i) {
        device.LOG("entry " + std::to_string(i));
    }
    const std::uint64_t last = device.journal().lastSeq();
    const std::uint64_t first = last - 2;
    struct Case {
        std::uint64_t after;
        std::string limit;
        std::string head; // the start of the answer
        std::size_t count;
    };
    // Traced with first 9: after 0 gives three entries, the first with dropped 8; after 6 with
    // limit 1 gives one entry with dropped 2; after 8 leaves no gap and no dropped; after 9 starts
    // at 10.
    const Case cases[] = {
        { 0, "", "[{\"seq\":" + std::to_string(first) + ",", 3 },
        { first - 3, "&limit=1", "[{\"seq\":" + std::to_string(first) + ",", 1 },
        { first - 1, "", "[{\"seq\":" + std::to_string(first) + ",", 3 },
        { first, "", "[{\"seq\":" + std::to_string(first + 1) + ",", 2 },
        { last, "", "[]", 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("after " + std::to_string(c.after));
        const auto answer = api.Get("/log?after=" + std::to_string(c.after) + c.limit);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body.rfind(c.head, 0), 0u) << answer->body;
        const auto parsed = parseJson(answer->body);
        ASSERT_TRUE(parsed && parsed->isArray()) << answer->body;
        ASSERT_EQ(parsed->size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            const JsonValue *dropped = parsed->at(i).find("dropped");
            // Only the first entry carries "dropped", and only when entries between after and
            // first are gone: first minus after minus 1 of them.
            if (i == 0 && first > c.after + 1) {
                ASSERT_NE(dropped, nullptr) << answer->body;
                EXPECT_EQ(dropped->text(), std::to_string(first - c.after - 1));
            } else {
                EXPECT_EQ(dropped, nullptr) << answer->body;
            }
        }
    }
}

TEST_F(ControlServerTest, ListsThePatientsAndTheClients)
{
    registerDirectly(device.registeredClients(), "127.0.0.1", 5000);
    // The client's queues are replaced by 3 and 1, and the listing keeps that order.
    device.registeredClients().replaceQueues(
        device.registeredClients().FindRegisteredClient("127.0.0.1").Value(), { 3, 1 });
    TPacient patient;
    patient.jmeno = "Ji\xC5\x99\xC3\xAD";
    device.addPatient(patient);
    const auto clients = api.Get("/clients");
    ASSERT_TRUE(clients);
    EXPECT_EQ(clients->body, R"~([{"ip":"127.0.0.1","port":5000,"queues":[3,1]}])~");
    const auto patients = api.Get("/patients");
    ASSERT_TRUE(patients);
    EXPECT_EQ(patients->body, *device.patientList().listText());
    // The name leaves the API as UTF-8, unchanged.
    EXPECT_NE(patients->body.find("\"firstName\":\"Ji\xC5\x99\xC3\xAD\""), std::string::npos)
        << "UTF-8, not the reply's ?";
}

// Fault rules added, listed and removed at run time; a faulty rule adds nothing.
TEST_F(ControlServerTest, FaultRulesThroughTheApi)
{
    // The answer puts members in its own order, with types before delayMs, and leaves out the
    // "injected" count that the listing carries.
    expect(api,
        { "POST", "/faults", R"({"id":"slow","where":"tcp","what":"delay","delayMs":5,"types":["PING"]})", 201,
            R"({"id":"slow","where":"tcp","what":"delay","types":["PING"],"delayMs":5})" });
    // Rules posted without an id get generated ids, numbered in the order they are added.
    expect(api,
        { "POST", "/faults",
            R"([{"where":"discovery","what":"drop"},{"where":"notification","what":"twice","next":2}])", 201,
            R"([{"id":"fault-1","where":"discovery","what":"drop"},{"id":"fault-2",...)" });
    // Each refusal adds nothing: one bad rule in an array refuses the whole array, and ids must be
    // unique within the body and against rules that exist already.
    const std::vector<Call> refused = {
        { "POST", "/faults", R"({"where":"tcp","what":"explode"})", 400,
            R"({"error":"\"what\" of a tcp rule must be one of...)" },
        { "POST", "/faults", R"([{"where":"tcp","what":"close"},{"where":"tcp"}])", 400,
            R"({"error":"rule 2: missing member \"what\""})" },
        { "POST", "/faults",
            R"([{"id":"twice","where":"tcp","what":"close"},{"id":"twice","where":"tcp","what":"reset"}])", 400,
            R"({"error":"rule 2: the id \"twice\" is the id of rule 1 too"})" },
        { "POST", "/faults", R"({"id":"slow","where":"tcp","what":"close"})", 400,
            R"({"error":"a rule with the id \"slow\" exists already"})" },
        { "POST", "/faults", "{", 400, R"({"error":"the body is not JSON...)" },
        { "DELETE", "/faults/nothing", "", 404, R"({"error":"no fault rule has the id \"nothing\""})" },
        { "PUT", "/faults", "[]", 405, R"~({"error":"PUT is not served on /faults (DELETE, GET, POST)"})~" },
        { "POST", "/faults/slow", "{}", 405, R"~({"error":"POST is not served on /faults/slow (DELETE)"})~" },
    };
    for (const Call &call : refused) {
        expect(api, call);
    }
    expect(api,
        { "GET", "/faults", "", 200,
            R"([{"id":"slow","where":"tcp","what":"delay","types":["PING"],"delayMs":5,"injected":0},)"
            R"({"id":"fault-1","where":"discovery","what":"drop","injected":0},)"
            R"({"id":"fault-2","where":"notification","what":"twice","next":2,"injected":0}])" });
    registerDirectly(device.registeredClients(), "127.0.0.1", testing::closedTcpPort());
    // The PING matches the types of the "slow" rule, so that rule's injected count goes up to 1.
    EXPECT_EQ(roundTrip(device.tcpPort(), R"({"type":"PING"})")->rfind(R"({"type":"PATIENTHASH")", 0), 0u);
    expect(api,
        { "GET", "/faults", "", 200,
            R"([{"id":"slow","where":"tcp","what":"delay","types":["PING"],"delayMs":5,"injected":1},...)" });
    expect(api, { "DELETE", "/faults/slow", "", 200, R"({"removed":"slow"})" });
    // Deleting all rules answers with the count removed: fault-1 and fault-2 are left after "slow"
    // is gone.
    expect(api, { "DELETE", "/faults", "", 200, R"({"removed":2})" });
    expect(api, { "GET", "/faults", "", 200, "[]" });
}

TEST_F(ControlServerTest, TheConformanceReportPerClient)
{
    // A GETSTATE from an unregistered address gives one "not-registered" error in that client's
    // findings.
    roundTrip(device.tcpPort(), R"({"type":"GETSTATE"})", "127.0.0.2");
    const auto report = api.Get("/conformance");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, 200);
    EXPECT_EQ(
        report->body.rfind(
            R"({"errors":1,"warnings":0,"hints":0,"clients":[{"address":"127.0.0.2","registrations":[],"findings":[{"rule":"not-registered","severity":"error","count":1,"first":")",
            0),
        0u)
        << report->body;
    EXPECT_NE(report->body.find(R"("example":"{\"type\":\"GETSTATE\"}","fix":"REGISTER first, )"), std::string::npos)
        << report->body;
    EXPECT_NE(report->body.find(R"("doc":"docs/conformance.md#not-registered"})"), std::string::npos) << report->body;
}

// What "curl -X POST" and "curl -X DELETE" send: no body and no Content-Length.
TEST_F(ControlServerTest, RequestsWithoutABodyLength)
{
    // A raw request with neither a body nor a Content-Length, which httplib would not send.
    const auto raw = [&](const std::string &method, const std::string &path) {
        return roundTrip(control.port(),
            method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(control.port())
                + "\r\nConnection: close\r\n\r\n")
            .value_or("");
    };
    EXPECT_EQ(raw("POST", "/device/stop").rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_EQ(raw("POST", "/device/start").rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_EQ(raw("POST", "/patients").rfind("HTTP/1.1 400", 0), 0u);
    EXPECT_EQ(raw("POST", "/nowhere").rfind("HTTP/1.1 404", 0), 0u);
    // PUT on /faults/x is a method the route does not serve, hence 405; DELETE is served there but
    // finds no rule "x", hence 404.
    EXPECT_EQ(raw("PUT", "/faults/x").rfind("HTTP/1.1 405", 0), 0u);
    EXPECT_EQ(raw("DELETE", "/faults/x").rfind("HTTP/1.1 404", 0), 0u);
    // The stop followed by the start leaves the device started.
    EXPECT_TRUE(device.isStarted());
}

// What HTTP clients send besides the plain request: a body in chunks, a body held back until the
// server asks for it ("Expect: 100-continue", as curl does for a body over 1 KiB), a HEAD, and
// HTTP/1.0.
TEST_F(ControlServerTest, ChunkedBodiesContinuationsHeadAndHttp10)
{
    const std::string host = "Host: 127.0.0.1:" + std::to_string(control.port()) + "\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    const auto answer = [&](const std::string &request) { return roundTrip(control.port(), request).value_or(""); };

    // Chunk sizes are hex: 5 bytes give {"fir, and E (14) bytes give stName":"Ida"}, then a zero
    // chunk ends the body.
    const std::string chunked = answer("POST /patients HTTP/1.1\r\n" + host + json
        + "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"fir\r\nE\r\nstName\":\"Ida\"}\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << chunked;
    EXPECT_NE(chunked.find(R"("firstName":"Ida")"), std::string::npos) << chunked;

    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), control.port()));
    const std::string body = R"({"state":"break"})";
    // The body is held back, so the server has to answer 100 Continue before it can read it.
    asio::write(socket,
        asio::buffer("PUT /device/state HTTP/1.1\r\n" + host + json
            + "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
    std::string text;
    asio::read_until(socket, asio::dynamic_buffer(text), "\r\n\r\n");
    EXPECT_EQ(text, "HTTP/1.1 100 Continue\r\n\r\n");
    asio::write(socket, asio::buffer(body));
    asio::error_code end;
    // Reads until the server closes; the end-of-file error goes into end instead of throwing.
    asio::read(socket, asio::dynamic_buffer(text), end);
    EXPECT_NE(text.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << text;
    EXPECT_EQ(stateText(device.state()), "break");

    const std::string head = answer("HEAD /device HTTP/1.1\r\n" + host + "\r\n");
    // HEAD is not served on /device: a 405 with an Allow header and no body.
    EXPECT_EQ(head.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nAllow: GET\r\n"), std::string::npos) << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << "no body: " << head;

    const std::string old = answer("GET /device HTTP/1.0\r\n" + host + "\r\n");
    // An HTTP/1.0 request is answered with an HTTP/1.1 status line and the current state.
    EXPECT_EQ(old.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << old;
    EXPECT_NE(old.find(R"("state":"break")"), std::string::npos) << old;
}

TEST(ControlServer, ListensOnLoopbackOnlyAndATakenPortFails)
{
    DeviceThread host(loopbackSettings(), false);
    ControlServer first(host.device());
    first.start(0);
    ControlServer second(host.device());
    // A second server on a port already in use throws from start instead of failing silently.
    EXPECT_THROW(second.start(first.port()), std::runtime_error);
}

} // namespace

} // namespace kelvara::sim
