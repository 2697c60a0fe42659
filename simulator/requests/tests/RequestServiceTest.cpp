#include "requests/tests/ServiceParts.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

const std::string kNotRegistered = R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})";
const std::string kUnsupported = R"({"type":"NOK","message":"Nepodporovane na simulatoru","code":"3"})";
const std::string kInvalid = R"({"type":"NOK","message":"Neplatny pozadavek","code":"3"})";
const std::string kStateLine = "Get state request received";

struct DispatchCase {
    std::string request;
    std::string reply; // empty: the request fails and its connection closes without one
    std::vector<std::string> lines;
};

void expectServed(const ServiceParts::Served &served, const DispatchCase &c)
{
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
    for (const auto &c : cases) {
        expectDispatched(parts, c);
    }
    EXPECT_EQ(stateText(parts.state.get()), "normal") << "a refused STOP changes nothing";
    EXPECT_EQ(parts.registry.count(), 0u);
}

TEST(RequestService, RegisteredClientIsServedStateRequests)
{
    ServiceParts parts;
    parts.registerClient("127.0.0.1", 5000);

    const std::vector<std::pair<OperatingState, std::string>> states = {
        { OperatingState::Normal, R"({"type":"STATE","state":"normal"})" },
        { OperatingState::Off, R"({"type":"STATE","state":"off"})" },
        { OperatingState::Break, R"({"type":"STATE","state":"break","until":"0"})" },
    };
    for (const auto &[state, reply] : states) {
        parts.state.set(state);
        expectDispatched(parts, { R"({"type":"GETSTATE"})", reply, { kStateLine } });
    }

    parts.state.set(OperatingState::Normal);
    expectDispatched(parts,
        { R"({"type":"STOP"})", R"({"type":"OK"})",
            { "Stop request received", "State set to break by STOP from 127.0.0.1" } });
    EXPECT_EQ(stateText(parts.state.get()), "break");
    expectDispatched(
        parts, { R"({"type":"GETSTATE"})", R"({"type":"STATE","state":"break","until":"0"})", { kStateLine } });

    parts.state.set(OperatingState::Off);
    expectDispatched(parts,
        { R"({"type":"ENDSTOP"})", R"({"type":"OK"})",
            { "Endstop request received", "State set to normal by ENDSTOP from 127.0.0.1" } });
    EXPECT_EQ(stateText(parts.state.get()), "normal");

    expectDispatched(parts, { R"({"type":"LOG","message":[1,2]})", R"({"type":"OK"})", {} });

    // The same host from another address is another identity.
    expectDispatched(parts, { R"({"type":"GETSTATE"})", kNotRegistered, { kStateLine } }, "127.0.0.2");
    expectDispatched(parts, { R"({"type":"STOP"})", kNotRegistered, { "Stop request received" } }, "127.0.0.2");
    EXPECT_EQ(stateText(parts.state.get()), "normal");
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
        expectServed(parts.serveReceipt(c.receipt, c.from), { c.receipt, c.reply, c.lines });
        EXPECT_EQ(stateText(parts.state.get()), c.stateAfter);
    }
}

// The types that come with the patient list are served by the handlers installed for them; a
// handler of the wrong kind for its type is refused.
TEST(RequestService, HooksServeTheTypesThatComeWithThePatientList)
{
    ClientRegistry registry;
    DeviceState state;
    LineLog log;
    RequestService service(registry, state, log.sink());
    EXPECT_THROW(service.setOpenHandler(mtPing, {}), std::logic_error);
    EXPECT_THROW(service.setRegisteredHandler(mtUpdatePatient, {}), std::logic_error);
    EXPECT_THROW(service.setRegisteredHandler(mtNewPatient, {}), std::logic_error);

    std::string seenPeer;
    service.setOpenHandler(
        mtUpdatePatient, [&](const JsonValue &request, const std::string &peerAddress, Response &response) {
            seenPeer = peerAddress;
            response.object.add("type", JsonValue::string(request.find("patient")->text()));
        });
    service.setRegisteredHandler(
        mtPing, [](const ClientRegistry::Entry &client, const JsonValue &, Response &response) {
            response.object.add("port", JsonValue::number(std::int64_t{ client->port }));
        });
    TRegisteredClient client;
    client.ip = "127.0.0.1";
    client.port = 6000;
    registry.append(client);

    const auto reply = [&](std::string_view request, const std::string &from) {
        const Response response = service.serveRequest(request, from);
        std::string scratch;
        return std::string(replyBytes(response, scratch));
    };
    EXPECT_EQ(reply(R"({"type":"UPDATEPATIENT","patient":"p"})", "127.0.0.4"), R"({"type":"p"})");
    EXPECT_EQ(seenPeer, "127.0.0.4");
    EXPECT_EQ(reply(R"({"type":"PING"})", "127.0.0.1"), R"({"port":6000})");
    EXPECT_EQ(reply(R"({"type":"PING"})", "127.0.0.4"), kNotRegistered);
    EXPECT_EQ(log.take(),
        (std::vector<std::string>{
            "Update patient request received", "Ping request received", "Ping request received" }));
}

} // namespace

} // namespace kelvara::sim
