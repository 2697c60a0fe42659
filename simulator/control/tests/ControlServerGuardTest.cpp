/*
 * Checks that the control server refuses what a web page, a DNS-rebinding site or an ambiguously
 * framed message could send, before any route runs. Requests are written raw over a socket, so
 * every header reaches the server exactly as given. Each refusal is checked for its status, its
 * JSON error, the absence of CORS headers, and an unchanged snapshot of the device's state,
 * patients, fault rules and registry. The same requests sent as a script would send them are then
 * served. Refusals are logged once per reason per client, and later ones only raise the "refused"
 * tallies in GET /device.
 */
#include "common/JsonParser.h"
#include "common/JsonWriter.h"
#include "control/ControlServer.h"
#include "device/tests/DeviceThread.h"
#include "device/tests/TestServer.h"
#include "faults/FaultRulesFile.h"
#include "patients/PatientRegister.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

// An answer as it came over the socket.
struct RawAnswer {
    // Stays 0 when the answer does not start with an HTTP/1.1 status line, for instance when
    // nothing came back.
    int status = 0;
    std::string head; // the status line and the headers
    std::string body;
};

// Sends `request` as written, from the loopback address `from`, and reads the answer.
RawAnswer send(std::uint16_t port, const std::string &request, const std::string &from = "127.0.0.1")
{
    // A failed round trip becomes empty text, so find gives npos, the head is the whole (empty)
    // text and the body is empty.
    const std::string text = roundTrip(port, request, from).value_or("");
    RawAnswer answer;
    const std::size_t end = text.find("\r\n\r\n");
    answer.head = text.substr(0, end);
    answer.body = end == std::string::npos ? std::string() : text.substr(end + 4);
    // Characters 9 to 11 hold the code: "HTTP/1.1 403 Forbidden" gives 403.
    if (text.rfind("HTTP/1.1 ", 0) == 0) {
        answer.status = std::stoi(text.substr(9, 3));
    }
    return answer;
}

// A request with `headers` as given, "{api}" in them standing for 127.0.0.1:`port`.
std::string request(std::uint16_t port, const std::string &method, const std::string &path, std::string headers,
    const std::string &body = {})
{
    const std::string api = "127.0.0.1:" + std::to_string(port);
    // The search resumes where the last replacement began, and the inserted address contains no
    // "{api}", so every placeholder is replaced once and the loop ends.
    for (std::size_t at = headers.find("{api}"); at != std::string::npos; at = headers.find("{api}", at)) {
        headers.replace(at, 5, api);
    }
    std::string text = method + " " + path + " HTTP/1.1\r\n" + headers;
    // Content-Length is only added with a body, so bodiless requests carry no length at all.
    if (!body.empty()) {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    // "Connection: close" asks the server to end the connection after one answer, so the whole
    // answer can be read up to the close.
    return text + "Connection: close\r\n\r\n" + body;
}

// Everything that a request could change: state, patients, fault rules, registry.
std::string snapshot(SimulatedDevice &device)
{
    // Covers the state, whether the device is started, the patient list, the fault rules, and each
    // registered client with its queue count, so any change a request makes shows up as a
    // different string.
    std::string text = std::string(stateText(device.state())) + (device.isStarted() ? " started\n" : " stopped\n");
    text += *device.patientList().listText() + "\n" + toCompactText(device.faults().list()) + "\n";
    for (const TRegisteredClient &client : device.clients()) {
        text += client.ip + ":" + std::to_string(client.port) + " " + std::to_string(client.queues.size()) + "\n";
    }
    return text;
}

std::vector<std::string> refusals(const std::vector<std::string> &lines)
{
    std::vector<std::string> refusals;
    for (const std::string &line : lines) {
        // Only lines that begin with "Control API refused" count, so other journal entries made
        // while a test runs are ignored.
        if (line.rfind("Control API refused", 0) == 0) {
            refusals.push_back(line);
        }
    }
    return refusals;
}

// A started device with a patient, a fault rule and a registered client, and the control API on a
// port that the system picks.
class ControlServerGuardTest : public testing::Test
{
protected:
    // A patient, the fault rule "keep" and a registered client are set up before the server
    // starts, so a refused request that deleted or added any of them would change the snapshot.
    void SetUp() override
    {
        TPacient patient;
        patient.jmeno = "Eva";
        device.addPatient(patient);
        device.faults().add(readFaultRules(*parseJson(R"({"id":"keep","where":"tcp","what":"close"})")));
        registerDirectly(device.registeredClients(), "127.0.0.1", 5000);
        control.start(0);
        port = control.port();
    }

    // Sent with only the API's own Host, which is served, so the answer carries the refusal
    // tallies.
    std::string deviceAnswer() { return send(port, request(port, "GET", "/device", "Host: {api}\r\n")).body; }

    DeviceThread host{ loopbackSettings() };
    SimulatedDevice &device = host.device();
    LogRecorder log{ device.journal() };
    // No token is given, so only the host, origin and content-type guards apply to this server.
    ControlServer control{ device };
    std::uint16_t port = 0;
};

// A request that a web page or a rebinding site could send, refused before any route runs, and the
// same request as a script sends it, served.
struct Guarded {
    const char *what;
    std::string method;
    std::string path;
    std::string body;
    // The served form of the same call replaces these headers with the API's own Host plus, when
    // there is a body, the JSON content type.
    std::string headers; // as refused
    int status; // as refused
    std::string error; // the refusal's error, or its start when it ends with "..."
    int servedStatus; // with only "Host: 127.0.0.1:PORT" and, with a body, the JSON content type
};

TEST_F(ControlServerGuardTest, RequestsAWebPageCouldSendAreRefusedBeforeAnyRoute)
{
    const std::string api = "127.0.0.1:" + std::to_string(port);
    const std::string json = "Content-Type: application/json\r\n";
    // The message names both served authorities, the loopback address and localhost, each with the
    // API's port.
    const std::string hostName = "the Host header names another server; only " + api
        + " and localhost:" + std::to_string(port) + " are served";
    const std::string otherOrigin = "requests from web pages of another origin are refused...";
    const std::string notJson = R"(a request body must be JSON, sent with \"Content-Type: application/json\")";
    // The cases run in order, and the served pass below depends on it: DELETE /faults/keep runs
    // before POST "two", and DELETE /faults runs after it and before POST "form".
    const std::vector<Guarded> cases = {
        { "a rebinding site's name", "PUT", "/device/state", R"({"state":"break"})",
            "Host: evil.example:" + std::to_string(port) + "\r\n" + json, 403, hostName, 200 },
        { "no port in Host", "POST", "/patients", R"({"firstName":"Ana"})", "Host: 127.0.0.1\r\n" + json, 403, hostName,
            201 },
        { "no Host", "DELETE", "/faults/keep", "", "", 403, "the request has no Host header", 200 },
        { "a second Host", "POST", "/faults", R"({"id":"two","where":"tcp","what":"close"})",
            "Host: {api}\r\nHost: evil.example\r\n" + json, 403, "the request has more than one Host header", 201 },
        { "another loopback origin", "POST", "/patients", R"({"firstName":"Bo"})",
            "Host: {api}\r\nOrigin: http://127.0.0.1:8080\r\n" + json, 403, otherOrigin, 201 },
        { "an opaque origin", "PUT", "/device/state", R"({"state":"off"})", "Host: {api}\r\nOrigin: null\r\n" + json,
            403, otherOrigin, 200 },
        { "another scheme", "PUT", "/device/state", R"({"state":"normal"})",
            "Host: {api}\r\nOrigin: https://{api}\r\n" + json, 403, otherOrigin, 200 },
        { "a browser's request for another site", "DELETE", "/faults", "",
            "Host: {api}\r\nSec-Fetch-Site: same-site\r\n", 403,
            "requests that a browser sends for another site are refused", 200 },
        { "a text body", "POST", "/patients", R"({"firstName":"Cyril"})",
            "Host: {api}\r\nContent-Type: text/plain;charset=UTF-8\r\n", 415, notJson, 201 },
        { "a form body (curl -d)", "POST", "/faults", R"({"id":"form","where":"tcp","what":"close"})",
            "Host: {api}\r\nContent-Type: application/x-www-form-urlencoded\r\n", 415, notJson, 201 },
        { "a body without a type", "PUT", "/device/state", R"({"state":"break"})", "Host: {api}\r\n", 415, notJson,
            200 },
        { "a preflight", "OPTIONS", "/patients", "",
            "Host: {api}\r\nOrigin: http://localhost:8080\r\nAccess-Control-Request-Method: POST\r\n"
            "Access-Control-Request-Headers: content-type\r\n",
            403, otherOrigin, 405 },
        { "a page's stop", "POST", "/device/stop", "", "Host: {api}\r\nOrigin: http://127.0.0.1:8080\r\n", 403,
            otherOrigin, 200 },
    };
    const std::string before = snapshot(device);
    for (const Guarded &call : cases) {
        SCOPED_TRACE(call.what);
        const RawAnswer answer = send(port, request(port, call.method, call.path, call.headers, call.body));
        EXPECT_EQ(answer.status, call.status) << answer.head;
        // Even refusals answer in JSON with the UTF-8 charset.
        EXPECT_NE(answer.head.find("\r\nContent-Type: application/json; charset=utf-8"), std::string::npos);
        // No Access-Control header is ever sent, so a browser's preflight grants a page nothing.
        EXPECT_EQ(answer.head.find("Access-Control-"), std::string::npos) << "no permission for a page";
        ASSERT_TRUE(parseJson(answer.body)) << answer.body;
        const std::string error = R"({"error":")" + call.error;
        // The error starts with {"error":" here, so a trailing "..." makes the check a prefix
        // match on the answer body.
        if (error.ends_with("...")) {
            EXPECT_EQ(answer.body.rfind(error.substr(0, error.size() - 3), 0), 0u) << answer.body;
        } else {
            EXPECT_EQ(answer.body, error + "\"}");
        }
    }
    EXPECT_EQ(snapshot(device), before);

    // Once per reason from this client; the rest only counted.
    const std::vector<std::string> logged = refusals(log.take());
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0],
        "Control API refused a request from 127.0.0.1 (Host: evil.example:" + std::to_string(port) + "): " + hostName
            + " (403); more of the kind from 127.0.0.1 are only counted");
    EXPECT_EQ(logged[1].rfind("Control API refused a request from 127.0.0.1 (Origin: http://127.0.0.1:8080): "
                              "requests from web pages of another origin are refused; only http://"
                      + api + " and http://localhost:" + std::to_string(port) + " may call this API (403);",
                  0),
        0u)
        << logged[1];
    EXPECT_EQ(logged[2].rfind("Control API refused a request from 127.0.0.1 (Content-Type: text/plain;charset=UTF-8): "
                              "a request body must be JSON",
                  0),
        0u)
        << logged[2];
    // Tallies by kind: host 4 (rebinding name, no port, no Host, second Host), origin 6 (three
    // Origin headers, Sec-Fetch-Site, the preflight, the page's stop), contentType 3, token 0.
    EXPECT_NE(deviceAnswer().find(R"("refused":{"host":4,"origin":6,"token":0,"contentType":3}})"), std::string::npos)
        << deviceAnswer();

    // Another client gets a line of its own, once.
    for (int i = 0; i < 2; ++i) {
        send(port, request(port, "POST", "/device/stop", "Host: {api}\r\nOrigin: null\r\n"), "127.0.0.2");
    }
    const std::vector<std::string> other = refusals(log.take());
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].rfind("Control API refused a request from 127.0.0.2 (Origin: null): ", 0), 0u) << other[0];
    EXPECT_EQ(snapshot(device), before);

    // The same requests as a script sends them.
    for (const Guarded &call : cases) {
        SCOPED_TRACE(call.what);
        // Only the API's own Host, plus the JSON type when there is a body: the form a script
        // sends.
        const std::string headers = "Host: {api}\r\n" + (call.body.empty() ? std::string() : json);
        const RawAnswer answer = send(port, request(port, call.method, call.path, headers, call.body));
        EXPECT_EQ(answer.status, call.servedStatus) << answer.body;
        EXPECT_EQ(answer.head.find("Access-Control-"), std::string::npos);
    }
    // Traced through the served cases: the page's stop leaves the device stopped; Eva plus Ana, Bo
    // and Cyril make 4 patients; "keep" is deleted, "two" is removed by DELETE /faults, and only
    // "form" is left.
    EXPECT_FALSE(device.isStarted());
    EXPECT_EQ(device.patients().size(), 4u);
    EXPECT_EQ(toCompactText(device.faults().list()), R"([{"id":"form","where":"tcp","what":"close","injected":0}])");
    // Served requests add no refusal lines.
    EXPECT_TRUE(refusals(log.take()).empty());
}

// The API's own names and origins are served, in any case, and a browser's same-origin mark.
TEST_F(ControlServerGuardTest, TheApisOwnAuthorityAndOriginAreServed)
{
    const std::string own = std::to_string(port);
    // The host name is matched without regard to case ("LocalHost"), a same-origin Origin passes,
    // and Sec-Fetch-Site "same-origin" or "none" passes.
    const std::vector<std::string> served = { "Host: localhost:" + own + "\r\n", "Host: LocalHost:" + own + "\r\n",
        "Host: {api}\r\nOrigin: http://{api}\r\n",
        "Host: localhost:" + own + "\r\nOrigin: http://localhost:" + own + "\r\nSec-Fetch-Site: same-origin\r\n",
        "Host: {api}\r\nSec-Fetch-Site: none\r\n" };
    for (const std::string &headers : served) {
        SCOPED_TRACE(headers);
        EXPECT_EQ(send(port, request(port, "GET", "/device", headers)).status, 200);
    }
    // lines() reads the journal without taking it, unlike take() in the other tests.
    EXPECT_TRUE(refusals(log.lines()).empty());
}

// With a token every request must carry it; a refusal neither echoes nor logs what was sent.
TEST_F(ControlServerGuardTest, ATokenIsNeededWhenGiven)
{
    const std::string token = "k3y-Of.the~day";
    // A second server on the same device, but with a token; it keeps its own tallies apart from
    // the first server's.
    ControlServer guarded(device, token);
    guarded.start(0);
    const std::uint16_t at = guarded.port();
    // Refused: no header, an empty bearer, a token one character short or long, a token in other
    // letter case, another scheme, and a second Authorization header even when it holds the right
    // token.
    const std::vector<std::pair<std::string, int>> cases = {
        { "", 401 },
        { "Authorization: Bearer\r\n", 401 },
        { "Authorization: Bearer k3y-Of.the~da\r\n", 401 },
        { "Authorization: Bearer k3y-Of.the~dayy\r\n", 401 },
        { "Authorization: Bearer K3Y-OF.THE~DAY\r\n", 401 },
        { "Authorization: Basic k3y-Of.the~day\r\n", 401 },
        { "Authorization: Bearer guess\r\nAuthorization: Bearer k3y-Of.the~day\r\n", 401 },
    };
    const std::string before = snapshot(device);
    for (const auto &[authorization, status] : cases) {
        SCOPED_TRACE(authorization);
        const RawAnswer answer = send(at, request(at, "POST", "/device/stop", "Host: {api}\r\n" + authorization));
        EXPECT_EQ(answer.status, status);
        // Every 401 carries WWW-Authenticate naming the Bearer scheme.
        EXPECT_NE(answer.head.find("\r\nWWW-Authenticate: Bearer"), std::string::npos) << answer.head;
        EXPECT_EQ(answer.body.rfind(R"({"error":"the )", 0), 0u) << answer.body;
        // Neither the real token nor the sent guess appears in the answer.
        EXPECT_EQ(answer.body.find("k3y"), std::string::npos) << answer.body;
        EXPECT_EQ(answer.body.find("guess"), std::string::npos) << answer.body;
    }
    EXPECT_EQ(snapshot(device), before);
    // Host and origin come first: a page learns nothing of the token.
    EXPECT_EQ(send(at, request(at, "GET", "/device", "Host: evil.example\r\nAuthorization: Bearer k3y-Of.the~day\r\n"))
                  .status,
        403);

    const auto authorized
        = [&](const std::string &scheme) { return "Host: {api}\r\nAuthorization: " + scheme + " " + token + "\r\n"; };
    const RawAnswer status = send(at, request(at, "GET", "/device", authorized("Bearer")));
    EXPECT_EQ(status.status, 200);
    // Host 1 comes from the evil.example request and token 7 from the seven cases above; this
    // server's tallies hold nothing from the first server's.
    EXPECT_NE(status.body.find(R"("refused":{"host":1,"origin":0,"token":7,"contentType":0})"), std::string::npos)
        << status.body;
    // The scheme name is matched without regard to case, while the token itself is not (the
    // upper-case token was refused).
    EXPECT_EQ(send(at, request(at, "POST", "/device/stop", authorized("bearer"))).status, 200);
    EXPECT_FALSE(device.isStarted());
    // The server without a token is not touched by the other's.
    EXPECT_EQ(send(port, request(port, "GET", "/device", "Host: {api}\r\n")).status, 200);

    const std::vector<std::string> logged = refusals(log.take());
    // Two lines: the first token refusal and the evil.example host refusal. The other six token
    // refusals are only counted.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0],
        "Control API refused a request from 127.0.0.1 (no Authorization header): the request needs the header "
        "\"Authorization: Bearer TOKEN\" (401); more of the kind from 127.0.0.1 are only counted");
    // No journal entry holds any part of the token, whether sent right or wrong.
    for (const LogJournal::Entry &entry : device.journal().read(0, 1000)) {
        EXPECT_EQ(entry.text.find("k3y"), std::string::npos) << entry.text;
    }
}

// Requests that two readers could frame in two ways are refused with 400 before any route runs,
// and change nothing: a header name with white space before its colon (which a reader that trims it
// takes for the header, and one that does not for another), two lengths, a negative length.
TEST_F(ControlServerGuardTest, AmbiguousFramingIsRefusedWith400)
{
    const std::string api = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    // Each case is refused with 400 and an exact error, whichever guard would otherwise apply; the
    // PUT and POST bodies would change the device if they were framed and served.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "POST /device/stop HTTP/1.1\r\n" + api + "Origin : http://evil.example\r\n\r\n",
            "a header has white space between its name and the colon" },
        { "POST /device/stop HTTP/1.1\r\n" + api + "Origin\t: http://evil.example\r\n\r\n",
            "a header has white space between its name and the colon" },
        { "PUT /device/state HTTP/1.1\r\n" + api + json + "Content-Length: 17\r\nContent-Length: 50\r\n\r\n"
                + R"({"state":"break"})",
            "a request cannot have more than one Content-Length" },
        { "POST /patients HTTP/1.1\r\n" + api + json + "Content-Length: -5\r\n\r\n" + R"({"firstName":"Ida"})",
            "Content-Length is not a number of bytes" },
        { "POST /patients HTTP/1.1\r\n" + api + json + "Content-Length: 19\r\nTransfer-Encoding: chunked\r\n\r\n"
                + R"({"firstName":"Ida"})",
            "a request cannot have both Content-Length and Transfer-Encoding" },
    };
    const std::string before = snapshot(device);
    for (const auto &[text, error] : cases) {
        SCOPED_TRACE(text);
        const RawAnswer answer = send(port, text);
        EXPECT_EQ(answer.status, 400) << answer.head;
        EXPECT_EQ(answer.body, R"({"error":")" + error + "\"}");
    }
    // Neither the state change nor the patient in these bodies took effect.
    EXPECT_EQ(snapshot(device), before);
}

} // namespace

} // namespace kelvara::sim
