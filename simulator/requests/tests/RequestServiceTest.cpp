/*
 * Tests RequestService dispatch: which request types an unregistered caller is refused, which are
 * unsupported, which are answered "{}", which inputs are invalid and which fail with no reply at
 * all. Further tests show how a registered client reads and changes the device state, and how a
 * connection's first receipt holding several LF-separated requests is served. Most tests go
 * through ServiceParts. The last two build a RequestService directly from a registry, a state, a
 * patient register and custom route tables, to show that given routes are served as written and
 * that inconsistent tables are rejected by the constructor.
 */
#include "requests/tests/ServiceParts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

// The three refusals differ only in their message; all of them carry code "3".
const std::string kNotRegistered = R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})";
const std::string kUnsupported = R"({"type":"NOK","message":"Nepodporovane na simulatoru","code":"3"})";
const std::string kInvalid = R"({"type":"NOK","message":"Neplatny pozadavek","code":"3"})";
const std::string kStateLine = "Get state request received";

struct DispatchCase {
    std::string request;
    // An empty reply is what marks a failing request here, so a delivered empty reply cannot be
    // expected.
    std::string reply; // empty: the request fails and its connection closes without one
    std::vector<std::string> lines;
};

void expectServed(const ServiceParts::Served &served, const DispatchCase &c)
{
    // Only the first 80 characters of the request label a failure, which keeps messages short for
    // long receipts.
    EXPECT_EQ(served.reply.value_or(""), c.reply) << c.request.substr(0, 80);
    EXPECT_EQ(served.reply.has_value(), !c.reply.empty()) << c.request.substr(0, 80);
    EXPECT_EQ(served.lines, c.lines) << c.request.substr(0, 80);
}

void expectDispatched(ServiceParts &parts, const DispatchCase &c, const std::string &from = "127.0.0.1")
{
    expectServed(parts.serve(c.request, from), c);
}

TEST(RequestService, DispatchTableForAnUnregisteredClient)
{
    ServiceParts parts;
    // Registered-only types log their received line before being refused, while LOG logs nothing.
    // Unsupported types are refused without a line. Reply-type messages, unknown or lower-case
    // types, a numeric type and a missing type are all answered "{}". A trailing CRLF is accepted,
    // but trailing text, a non-object, truncated, blank or empty input is invalid. A type given as
    // an array or an object fails with no reply.
    const std::vector<DispatchCase> cases = {
        { R"({"type":"GETSTATE"})", kNotRegistered, { kStateLine } },
        { R"({"type":"UNREGISTER"})", kNotRegistered, { "Unregister request received" } },
        { R"({"type":"PING"})", kNotRegistered, { "Ping request received" } },
        { R"({"type":"SETQUEUES","queues":[1]})", kNotRegistered, { "Set queues request received" } },
        { R"({"type":"GETPATIENTS"})", kNotRegistered, { "Get patients request received" } },
        { R"({"type":"STOP"})", kNotRegistered, { "Stop request received" } },
        { R"({"type":"ENDSTOP"})", kNotRegistered, { "Endstop request received" } },
        { R"({"type":"LOG","text":"x"})", kNotRegistered, {} },
        { R"({"type":"GETCONFIGFILE"})", kUnsupported, {} },
        { R"({"type":"SETCONFIGFILE"})", kUnsupported, {} },
        { R"({"type":"GETPICTURE"})", kUnsupported, {} },
        { R"({"type":"OK"})", "{}", {} },
        { R"({"type":"NOK"})", "{}", {} },
        { R"({"type":"PATIENTLIST"})", "{}", {} },
        { R"({"type":"PATIENTHASH"})", "{}", {} },
        { R"({"type":"STATE"})", "{}", {} },
        { R"({"type":"NEWPATIENT"})", "{}", {} },
        { R"({"type":"PICTURE"})", "{}", {} },
        { R"({"type":"CONFIGFILE"})", "{}", {} },
        { R"({"type":"DISCOVER_REQUEST"})", "{}", {} },
        { R"({"type":"DISCOVER_RESPONSE"})", "{}", {} },
        { R"({"foo":1})", "{}", {} },
        { R"({"type":"ping"})", "{}", {} },
        { R"({"type":5})", "{}", {} },
        { "{\"type\":\"PING\"}\r\n", kNotRegistered, { "Ping request received" } },
        { R"({"type":"PING"} x)", kInvalid, {} },
        { R"([{"type":"PING"}])", kInvalid, {} },
        { R"("PING")", kInvalid, {} },
        { "{\"type\":", kInvalid, {} },
        { "\n", kInvalid, {} },
        { "", kInvalid, {} },
        // A failing request is closed without a reply; its log line stays.
        { R"({"type":["PING"]})", "", {} },
        { R"({"type":{}})", "", {} },
    };
    // All cases share one ServiceParts, so each sees the effects of those before it; none of them
    // registers anyone.
    for (const auto &c : cases) {
        expectDispatched(parts, c);
    }
    EXPECT_EQ(stateText(parts.state.get()), "normal") << "a refused STOP changes nothing";
    EXPECT_EQ(parts.registry.count(), 0u);
}

TEST(RequestService, RegisteredClientIsServedStateRequests)
{
    ServiceParts parts;
    // Registered directly rather than by REGISTER, so no register lines enter the log.
    parts.registerClient("127.0.0.1", 5000);

    const std::vector<std::pair<OperatingState, std::string>> states = {
        { OperatingState::Normal, R"({"type":"STATE","state":"normal"})" },
        { OperatingState::Off, R"({"type":"STATE","state":"off"})" },
        { OperatingState::Break, R"({"type":"STATE","state":"break","until":"0"})" },
    };
    // Each state is set directly and then read back by GETSTATE; break is reported with until "0".
    for (const auto &[state, reply] : states) {
        parts.state.set(state);
        expectDispatched(parts, { R"({"type":"GETSTATE"})", reply, { kStateLine } });
    }

    parts.state.set(OperatingState::Normal);
    // STOP from normal goes to break and logs the caller's address.
    expectDispatched(parts,
        { R"({"type":"STOP"})", R"({"type":"OK"})",
            { "Stop request received", "State set to break by STOP from 127.0.0.1" } });
    EXPECT_EQ(stateText(parts.state.get()), "break");
    expectDispatched(
        parts, { R"({"type":"GETSTATE"})", R"({"type":"STATE","state":"break","until":"0"})", { kStateLine } });

    parts.state.set(OperatingState::Off);
    // ENDSTOP from off goes to normal.
    expectDispatched(parts,
        { R"({"type":"ENDSTOP"})", R"({"type":"OK"})",
            { "Endstop request received", "State set to normal by ENDSTOP from 127.0.0.1" } });
    EXPECT_EQ(stateText(parts.state.get()), "normal");

    // A LOG whose message is an array is still answered OK and logs no line.
    expectDispatched(parts, { R"({"type":"LOG","message":[1,2]})", R"({"type":"OK"})", {} });

    // The same host from another address is another identity.
    expectDispatched(parts, { R"({"type":"GETSTATE"})", kNotRegistered, { kStateLine } }, "127.0.0.2");
    expectDispatched(parts, { R"({"type":"STOP"})", kNotRegistered, { "Stop request received" } }, "127.0.0.2");
    EXPECT_EQ(stateText(parts.state.get()), "normal");
    // Unsupported types are refused to a registered caller too.
    expectDispatched(parts, { R"({"type":"GETCONFIGFILE"})", kUnsupported, {} });
}

// A connection's first receipt: only the first request is answered; the bytes after its LF are
// served once more as one request, whose reply is dropped and after which nothing is looked at.
TEST(RequestService, OnlyTheFirstOfTwoRequestsInOneReceiptIsAnsweredButBothTakeEffect)
{
    struct ReceiptCase {
        const char *name;
        std::string from;
        std::string receipt;
        std::string reply; // empty: none is delivered
        std::vector<std::string> lines;
        std::string stateAfter;
    };
    // Outcomes: the second request of a receipt is served but its reply is dropped, and a third is
    // never read; an unregistered caller gets the first reply and its second request logs its line
    // and is refused; a failing second request changes nothing; a failing first request gives no
    // reply and stops there; and without an LF the whole receipt is one request.
    const std::vector<ReceiptCase> cases = {
        { "the second takes effect, the third is never served", "127.0.0.1",
            "{\"type\":\"GETSTATE\"}\n{\"type\":\"STOP\"}\n{\"type\":\"ENDSTOP\"}\n",
            R"({"type":"STATE","state":"normal"})",
            { kStateLine, "Stop request received", "State set to break by STOP from 127.0.0.1" }, "break" },
        { "an unregistered caller's second request is refused unseen, after its line", "127.0.0.3",
            "{\"type\":\"GETCONFIGFILE\"}\r\n{\"type\":\"STOP\"}", kUnsupported, { "Stop request received" },
            "normal" },
        { "a failing second request costs nothing but its own reply", "127.0.0.1",
            "{\"type\":\"GETSTATE\"}\n{\"type\":[]}\n", R"({"type":"STATE","state":"normal"})", { kStateLine },
            "normal" },
        { "a failing first request: no reply, and what follows is not served", "127.0.0.1",
            "{\"type\":[]}\n{\"type\":\"STOP\"}\n", "", {}, "normal" },
        { "a request without its LF is the whole receipt", "127.0.0.1", "{\"type\":\"STOP\"}", R"({"type":"OK"})",
            { "Stop request received", "State set to break by STOP from 127.0.0.1" }, "break" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ServiceParts parts;
        parts.registerClient("127.0.0.1", 5000);
        // The receipt fills the request field only to label failure messages.
        expectServed(parts.serveReceipt(c.receipt, c.from), { c.receipt, c.reply, c.lines });
        EXPECT_EQ(stateText(parts.state.get()), c.stateAfter);
    }
}

// A service serves the routes it is given: an open type's handler sees the caller's address, a
// registered type's handler the caller's entry (an unregistered caller is refused after the log
// line), an unsupported type is refused, and a type without a route is answered {}.
TEST(RequestService, ServesTheRoutesItIsGiven)
{
    ClientRegistry registry;
    DeviceState state;
    PatientRegister patients;
    LineLog log;
    // Three routes: an open type whose handler echoes the peer address and the request's "patient"
    // member, a registered type whose handler reads the caller's entry and the registry size, and
    // an unsupported type with no log line and no handler.
    const RequestRoute routes[] = {
        { mtUpdatePatient, RequestAccess::Open, "Open request",
            [](const RequestContext &, const RequestCall &call, Response &response) {
                response.object.add("peer", JsonValue::string(call.peerAddress));
                // The result of find is dereferenced unchecked, so this route needs requests that
                // carry "patient", as the one sent below does.
                response.object.add("patient", *call.request.find("patient"));
            } },
        { mtPing, RequestAccess::Registered, "Registered request",
            [](const RequestContext &device, const RequestCall &call, Response &response) {
                // call.client points at the caller's registry entry, here the one on port 6000
                // appended below.
                response.object.add("port", JsonValue::number(std::int64_t{ call.client->port }));
                response.object.add("entries", JsonValue::number(static_cast<std::int64_t>(device.registry.count())));
            } },
        { mtStop, RequestAccess::Unsupported, {}, nullptr },
    };
    // No patient push and no observer are given; the log goes to a LineLog so the lines can be
    // checked.
    RequestService service({ .registry = registry,
                               .state = state,
                               .patients = patients,
                               .log = log.sink(),
                               .pushPatientUpdate = {},
                               .observer = {} },
        routes);
    TRegisteredClient client;
    client.ip = "127.0.0.1";
    client.port = 6000;
    registry.append(client);

    // The reply bytes are copied into a std::string while `scratch`, which replyBytes is given to
    // work with, is still alive.
    const auto reply = [&](std::string_view request, const std::string &from) {
        const Response response = service.serveRequest(request, from);
        std::string scratch;
        return std::string(replyBytes(response, scratch));
    };
    EXPECT_EQ(reply(R"({"type":"UPDATEPATIENT","patient":"p"})", "127.0.0.4"), R"({"peer":"127.0.0.4","patient":"p"})");
    EXPECT_EQ(reply(R"({"type":"PING"})", "127.0.0.1"), R"({"port":6000,"entries":1})");
    EXPECT_EQ(reply(R"({"type":"PING"})", "127.0.0.4"), kNotRegistered);
    EXPECT_EQ(reply(R"({"type":"STOP"})", "127.0.0.1"), kUnsupported);
    // GETSTATE has no route in this table, so it is answered "{}" and logs nothing.
    EXPECT_EQ(reply(R"({"type":"GETSTATE"})", "127.0.0.1"), "{}");
    // The registered route's line appears twice: once for the served PING and once for the refused
    // one.
    EXPECT_EQ(log.take(), (std::vector<std::string>{ "Open request", "Registered request", "Registered request" }));
}

// Routes that could not be served are refused when the service is built, not at a client's request.
TEST(RequestService, RoutesThatCannotBeServedAreRefusedAtOnce)
{
    ClientRegistry registry;
    DeviceState state;
    PatientRegister patients;
    // A handler that writes nothing, used where only the route table's shape matters.
    const RequestHandler answer = [](const RequestContext &, const RequestCall &, Response &) {};
    const struct {
        const char *name;
        std::vector<RequestRoute> routes;
    } cases[] = {
        { "a type routed twice",
            { { mtPing, RequestAccess::Registered, {}, answer }, { mtPing, RequestAccess::Open, {}, answer } } },
        { "a route of mtUnknown", { { mtUnknown, RequestAccess::Open, {}, answer } } },
        { "a served type without a handler", { { mtLog, RequestAccess::Registered, {}, nullptr } } },
    };
    // Each table must throw std::logic_error from the constructor itself; no request is ever
    // served, so no log is given.
    for (const auto &c : cases) {
        EXPECT_THROW(RequestService({ .registry = registry,
                                        .state = state,
                                        .patients = patients,
                                        .log = {},
                                        .pushPatientUpdate = {},
                                        .observer = {} },
                         c.routes),
            std::logic_error)
            << c.name;
    }
}

} // namespace

} // namespace kelvara::sim
