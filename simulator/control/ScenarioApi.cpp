/*
 * Exposes the scenario runner. routes() builds the table; without a runner it replaces every
 * handler with a 503, so the other methods use m_scenarios without a null check. startScenario()
 * checks the body, reads a stock or inline scenario and hands it to the runner. Stop, pause and
 * resume first check the runner's phase and answer 409 when it does not fit. Every success answers
 * with the runner's status, read after the action.
 */
#include "control/ScenarioApi.h"

#include "scenario/ScenarioFile.h"
#include "scenario/ScenarioRunner.h"
#include "scenario/StockScenarios.h"

#include <cstdio>

namespace kelvara::sim {

using namespace api;

namespace {

std::string shortNumber(double value)
{
    char text[32];
    // %.6g keeps at most six significant digits, so a speed of 1.0 is written "1" and 0.333333333
    // as "0.333333".
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

JsonValue scenarioStatusObject(const ScenarioStatus &status)
{
    JsonValue object = JsonValue::object();
    object.add("phase", JsonValue::string(scenarioPhaseName(status.phase)))
        .add("name", JsonValue::string(status.name))
        .add("speed", JsonValue::number(shortNumber(status.speed)))
        .add("lastStep", JsonValue::string(status.lastStep))
        .add("elapsedMs", JsonValue::number(std::int64_t{ status.elapsed.count() }))
        .add("nextStepAtMs",
            status.nextStepAt ? JsonValue::number(std::int64_t{ status.nextStepAt->count() }) : JsonValue::null())
        .add("stepsRun", number(status.counts.stepsRun))
        .add("patientsAdded", number(status.counts.patientsAdded))
        .add("eventsMatched", number(status.counts.eventsMatched))
        .add("waitingForClient", JsonValue::boolean(status.waitingForClient));
    return object;
}

bool underWay(const ScenarioStatus &status)
{
    // Paused counts as under way, so a paused scenario can be stopped.
    return status.phase == ScenarioStatus::Phase::Running || status.phase == ScenarioStatus::Phase::Paused;
}

} // namespace

ScenarioApi::ScenarioApi(ScenarioRunner *scenarios)
    : m_scenarios(scenarios)
{
}

std::vector<ControlRoute> ScenarioApi::routes()
{
    std::vector<ControlRoute> table = {
        { "GET", "/scenario", [this](const RouteCall &) { return scenario(); } },
        { "POST", "/scenario", [this](const RouteCall &call) { return startScenario(call.request.body); } },
        { "DELETE", "/scenario", [this](const RouteCall &) { return stopScenario(); } },
        { "POST", "/scenario/pause", [this](const RouteCall &) { return pauseScenario(); } },
        { "POST", "/scenario/resume", [this](const RouteCall &) { return resumeScenario(); } },
    };
    if (m_scenarios == nullptr) {
        for (ControlRoute &route : table) {
            // The methods and paths stay, so these requests still match their routes and get the
            // 503.
            route.run = [](const RouteCall &) -> RouteOutcome { return error(503, "this device runs no scenarios"); };
        }
    }
    return table;
}

ApiReply ScenarioApi::startScenario(std::string_view body)
{
    return guarded([&] {
        const JsonValue request = requestObject(body);
        const JsonObjectReader reader(request, "the body");
        reader.allowOnly(
            { "stock", "scenario", "speed", "waitForClient" }, "stock or scenario, and speed, waitForClient");
        const JsonValue *stock = reader.find("stock");
        const JsonValue *given = reader.find("scenario");
        // A missing speed means 1.0.
        const double speed = reader.number("speed", { 0, kMaxScenarioSpeed, true }).value_or(1.0);
        std::optional<std::chrono::milliseconds> waitForClient;
        if (const JsonValue *wait = reader.find("waitForClient")) {
            try {
                waitForClient = parseScenarioDuration(*wait);
            } catch (const ScenarioError &fault) {
                throw BadRequest(std::string("\"waitForClient\": ") + fault.what());
            }
            // Zero is refused as well as negative durations.
            if (*waitForClient <= std::chrono::milliseconds(0)) {
                throw BadRequest("\"waitForClient\" must be longer than 0");
            }
        }
        // Exactly one of stock and scenario: both or neither gives the same 400.
        if ((stock == nullptr) == (given == nullptr)) {
            throw BadRequest(R"(expected {"stock":NAME} or {"scenario":{"steps":[...]}}, and "speed")");
        }
        Scenario scenario;
        try {
            if (stock != nullptr) {
                const std::optional<std::string> text
                    = stock->isString() ? stockScenarioText(stock->text()) : std::nullopt;
                if (!text) {
                    std::string names;
                    for (const std::string &name : stockScenarioNames()) {
                        // Names a and b give "a, b".
                        names += (names.empty() ? "" : ", ") + name;
                    }
                    throw BadRequest("no stock scenario has that name (" + names + ")");
                }
                scenario = readScenario(*text, "stock scenario " + stock->text());
            } else {
                scenario = readScenario(*given, "scenario");
            }
        } catch (const ScenarioError &fault) {
            // A ScenarioError from reading either form becomes a 400 with its text.
            throw BadRequest(fault.what());
        }
        // The runner takes this scenario in place of one under way, so the status read next is the
        // new one's.
        m_scenarios->run(std::move(scenario), speed, waitForClient);
        return json(201, scenarioStatusObject(m_scenarios->status()));
    });
}

ApiReply ScenarioApi::scenario() const
{
    return json(200, scenarioStatusObject(m_scenarios->status()));
}

ApiReply ScenarioApi::stopScenario()
{
    // Stopping with nothing under way is a 409, not a silent success.
    if (!underWay(m_scenarios->status())) {
        return error(409, "no scenario is under way");
    }
    m_scenarios->stop();
    return json(200, scenarioStatusObject(m_scenarios->status()));
}

ApiReply ScenarioApi::pauseScenario()
{
    // Only a running scenario can pause; a paused one, or none, gives 409.
    if (m_scenarios->status().phase != ScenarioStatus::Phase::Running) {
        return error(409, "no scenario is running");
    }
    m_scenarios->pause();
    return json(200, scenarioStatusObject(m_scenarios->status()));
}

ApiReply ScenarioApi::resumeScenario()
{
    // Only a paused scenario can resume; a running one, or none, gives 409.
    if (m_scenarios->status().phase != ScenarioStatus::Phase::Paused) {
        return error(409, "no scenario is paused");
    }
    m_scenarios->resume();
    return json(200, scenarioStatusObject(m_scenarios->status()));
}

} // namespace kelvara::sim
