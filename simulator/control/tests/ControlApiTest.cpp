/*
 * Checks that a refused control request gets an English JSON error whose body is valid UTF-8, even
 * when the request carried invalid bytes. Most cases go through a ControlRoutes table built from
 * ControlApi's routes on a device that is never started. Two cases call FaultsApi::removeFault and
 * api::error directly. Each case compares the status and the "error" text, and the last check
 * confirms that no refused request added a patient.
 */
#include "control/ControlApi.h"
#include "control/ControlRoutes.h"

#include "common/JsonParser.h"
#include "common/Utf8.h"
#include "device/SimulatedDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

// Both ports are zero and nothing here starts the device, so no socket is needed.
DeviceSettings unstarted()
{
    DeviceSettings settings;
    settings.listenAddress = "127.0.0.1";
    settings.tcpPort = 0;
    settings.udpPort = 0;
    return settings;
}

// The "error" text of an answer whose body must be UTF-8 JSON.
std::string errorText(const ApiReply &reply)
{
    // Validity is checked on the raw bytes before parsing, so invalid bytes fail the test even if
    // the parser would have accepted them.
    EXPECT_TRUE(isValidUtf8(reply.body)) << reply.body;
    const auto body = parseJson(reply.body);
    // A missing or non-string "error" is a failure in itself, and the empty string returned also
    // makes the caller's comparison fail.
    if (!body || !body->find("error") || !body->find("error")->isString()) {
        ADD_FAILURE() << "not {\"error\":...}: " << reply.body;
        return {};
    }
    return body->find("error")->text();
}

// Whatever bytes a request carried, an error answers UTF-8 JSON, in English.
TEST(ControlApi, ErrorsAreUtf8JsonInEnglish)
{
    SimulatedDevice device(unstarted());
    ControlApi api(device);
    const ControlRoutes routes(api.routes());
    // Sends a request with no headers through the route table. std::get throws if serve returns
    // something other than an HttpAnswer.
    const auto call = [&routes](const char *method, const char *path, std::string body) {
        HttpRequest request;
        request.method = method;
        request.path = path;
        request.body = std::move(body);
        const auto outcome = routes.serve(request);
        const auto &answer = std::get<HttpAnswer>(outcome);
        return ApiReply{ answer.status, answer.body };
    };
    struct Case {
        const char *name;
        std::function<ApiReply()> call;
        int status;
        std::string error;
    };
    // Where the request carries invalid bytes, the expected text has them replaced by the same
    // three-byte sequence each time: one lone byte becomes one sequence, and two bad bytes become
    // two.
    const std::vector<Case> cases = {
        { "a body that is not UTF-8",
            [&] { return call("POST", "/patients", "{\"lastName\":\"Dvo\xF8\xE1kov\xE1\"}"); }, 400,
            "the body is not UTF-8 text" },
        { "rules that are not UTF-8", [&] { return call("POST", "/faults", "{\"id\":\"\xC5\"}"); }, 400,
            "the body is not UTF-8 text" },
        { "a state that is not UTF-8", [&] { return call("PUT", "/device/state", "{\"state\":\"\xFF\"}"); }, 400,
            "the body is not UTF-8 text" },
        { "an id that is not UTF-8", [&] { return FaultsApi(device).removeFault("x\xC5y"); }, 404,
            "no fault rule has the id \"x\xEF\xBF\xBDy\"" },
        { "a message that is not UTF-8", [] { return api::error(404, "no such path: /\xE8\xC0"); }, 404,
            "no such path: /\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "an unknown patient member", [&] { return call("POST", "/patients", R"({"foo":1})"); }, 400,
            "unknown member \"foo\"" },
        { "a queue that is no number", [&] { return call("POST", "/patients", R"({"queueID":"1"})"); }, 400,
            "\"queueID\" must be a whole number from -2147483648 to 2147483647" },
        // The operator's side takes no typo for a default.
        { "a state that names no state", [&] { return call("POST", "/patients", R"({"state":"Waiting"})"); }, 400,
            "\"state\" must be one of InQueue, Deleted, Added, Cleared, Returned, not \"Waiting\"" },
        { "a card that names no card", [&] { return call("POST", "/patients", R"({"cardInfo":"insurance"})"); }, 400,
            "\"cardInfo\" must be one of None, Different, Insurance, not \"insurance\"" },
        { "a member named twice", [&] { return call("POST", "/patients", R"({"state":"Added","state":"Cleared"})"); },
            400, "the body has a repeated member \"state\"" },
        { "a misspelt member of a state", [&] { return call("PUT", "/device/state", R"({"sate":"break"})"); }, 400,
            "unknown member \"sate\"" },
        { "a misspelt member of a rule", [&] { return call("POST", "/faults", R"({"wehre":"tcp","what":"close"})"); },
            400, "unknown member \"wehre\"" },
        { "a date that is no date", [&] { return call("POST", "/patients", R"({"departure":"2026-12-17"})"); }, 400,
            "\"2026-12-17\" is not a date and time (dd/mm/yyyy_hh:nn:ss)" },
        { "a name in UTF-8 stays", [&] { return call("POST", "/patients", R"({"příjmení":"Nováková"})"); }, 400,
            "unknown member \"příjmení\"" },
        { "scenarios without a runner", [&] { return call("POST", "/scenario", R"({"stock":"restarts"})"); }, 503,
            "this device runs no scenarios" },
        { "a restart's flag that is no flag", [&] { return call("POST", "/device/restart", R"({"newId":1})"); }, 400,
            "\"newId\" must be true or false" },
        { "a restart's misspelt flag", [&] { return call("POST", "/device/restart", R"({"newID":true})"); }, 400,
            "unknown member \"newID\"" },
    };
    // SCOPED_TRACE puts the case's name on any failure inside this iteration.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ApiReply reply = c.call();
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(errorText(reply), c.error);
    }
    // Several cases post bodies to /patients, so a count of zero shows that every refusal happened
    // before anything was added.
    EXPECT_EQ(device.status().patients, 0u) << "nothing was added";
}

} // namespace

} // namespace kelvara::sim
