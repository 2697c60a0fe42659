#include "control/ControlApi.h"

#include "common/JournalTime.h"
#include "common/JsonParser.h"
#include "common/JsonReader.h"
#include "common/JsonWriter.h"
#include "common/Utf8.h"
#include "device/SimulatedDevice.h"
#include "faults/FaultRulesFile.h"
#include "patients/PatientRegister.h"
#include "protocol/OperatingState.h"
#include "scenario/ScenarioFile.h"
#include "scenario/ScenarioRunner.h"
#include "scenario/StockScenarios.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace kelvara::sim {

namespace {

// A request the API refuses with 400; the message says why.
class BadRequest : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

JsonValue number(std::uint64_t value)
{
    return JsonValue::number(std::to_string(value));
}

JsonValue statusObject(const DeviceStatus &status)
{
    JsonValue object = JsonValue::object();
    object.add("id", JsonValue::string(status.id))
        .add("started", JsonValue::boolean(status.started))
        .add("state", JsonValue::string(std::string(stateText(status.state))))
        .add("tcpPort", number(status.tcpPort))
        .add("udpPort", number(status.udpPort))
        .add("patients", number(status.patients))
        .add("clients", number(status.clients));
    return object;
}

JsonValue failedArray(const DeliveryReport &report)
{
    JsonValue failed = JsonValue::array();
    for (const std::string &client : report.failed) {
        failed.append(JsonValue::string(client));
    }
    return failed;
}

ApiReply json(int status, const JsonValue &body)
{
    return { status, toCompactText(body) };
}

// `text` with every byte that is not part of well-formed UTF-8 replaced by U+FFFD: an error message
// may quote what the request carried, and the answer's body is UTF-8 whatever the request held.
std::string wellFormedUtf8(std::string_view text)
{
    if (isValidUtf8(text)) {
        return std::string(text);
    }
    std::string out;
    for (const char32_t c : decodeUtf8Lenient(text)) {
        appendUtf8(out, c);
    }
    return out;
}

// The body as JSON text: UTF-8 first, so that a fault names no byte that the answer cannot carry.
JsonValue parseBody(std::string_view body)
{
    if (!isValidUtf8(body)) {
        throw BadRequest("the body is not UTF-8 text");
    }
    JsonParseError error;
    auto value = parseJson(body, error);
    if (!value) {
        throw BadRequest((error.repeatedMember ? "the body has a " : "the body is not JSON: ") + error.reason);
    }
    return std::move(*value);
}

JsonValue requestObject(std::string_view body)
{
    JsonValue object = parseBody(body);
    if (!object.isObject()) {
        throw BadRequest("the body is not a JSON object");
    }
    return object;
}

std::uint64_t unsignedParameter(
    const std::optional<std::string> &text, const char *name, std::uint64_t fallback, std::uint64_t maximum)
{
    if (!text) {
        return fallback;
    }
    const bool digits = !text->empty() && text->size() <= 19
        && std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; });
    const std::uint64_t value = digits ? std::stoull(*text) : 0;
    if (!digits || value > maximum) {
        throw BadRequest(std::string(name) + " must be a whole number from 0 to " + std::to_string(maximum));
    }
    return value;
}

template <typename F> ApiReply guarded(F &&operation)
{
    try {
        return operation();
    } catch (const BadRequest &error) {
        return ControlApi::error(400, error.what());
    } catch (const JsonReadError &error) {
        return ControlApi::error(400, error.what());
    }
}

} // namespace

ControlApi::ControlApi(SimulatedDevice &device, ScenarioRunner *scenarios)
    : m_device(device)
    , m_scenarios(scenarios)
    , m_refusals([&device](const std::string &line) { device.LOG(line); })
{
}

ApiReply ControlApi::error(int status, const std::string &message)
{
    JsonValue body = JsonValue::object();
    body.add("error", JsonValue::string(wellFormedUtf8(message)));
    return json(status, body);
}

ApiReply ControlApi::status() const
{
    return json(200, statusObject(m_device.status()));
}

ApiReply ControlApi::device() const
{
    const RefusalCounts counts = m_refusals.counts();
    JsonValue refused = JsonValue::object();
    refused.add("host", number(counts.host))
        .add("origin", number(counts.origin))
        .add("token", number(counts.token))
        .add("contentType", number(counts.contentType));
    const DeviceStatus status = m_device.status();
    JsonValue answer = statusObject(status);
    answer.add("logWriteError",
        status.logWriteError.empty() ? JsonValue::null() : JsonValue::string(wellFormedUtf8(status.logWriteError)));
    answer.add("refused", std::move(refused));
    return json(200, answer);
}

ApiReply ControlApi::refuse(const Refusal &refusal, const std::string &client)
{
    m_refusals.record(refusal, client);
    return error(refusal.status, refusal.message);
}

ApiReply ControlApi::start()
{
    if (m_device.isStarted()) {
        return error(409, "the device is started already");
    }
    try {
        m_device.start();
    } catch (const std::exception &failure) {
        return error(500, failure.what());
    }
    return status();
}

ApiReply ControlApi::stop()
{
    if (!m_device.isStarted()) {
        return error(409, "the device is stopped already");
    }
    m_device.stop();
    return status();
}

ApiReply ControlApi::restart(std::string_view body)
{
    return guarded([&] {
        bool newId = false;
        if (!body.empty()) {
            const JsonValue request = requestObject(body);
            const JsonObjectReader reader(request, "the body");
            reader.allowOnly({ "newId" });
            newId = reader.boolean("newId", false);
        }
        try {
            m_device.restart(newId);
        } catch (const std::exception &failure) {
            return error(500, failure.what());
        }
        return status();
    });
}

ApiReply ControlApi::setState(std::string_view body)
{
    return guarded([&] {
        const JsonValue request = requestObject(body);
        const JsonObjectReader reader(request, "the body");
        reader.allowOnly({ "state" });
        const std::string text = readJsonText(reader.require("state"), "state");
        const std::optional<OperatingState> chosen = stateFromText(text);
        if (!chosen) {
            throw BadRequest("unknown state \"" + text + "\" (normal, break or off)");
        }
        if (!m_device.isStarted()) {
            return error(409, "the device is stopped: start it first");
        }
        const DeliveryReport report = m_device.setState(*chosen);
        JsonValue answer = statusObject(m_device.status());
        answer.add("failed", failedArray(report));
        return json(200, answer);
    });
}

ApiReply ControlApi::patients() const
{
    return { 200, *m_device.patientList().listText() };
}

ApiReply ControlApi::addPatient(std::string_view body)
{
    return guarded([&] {
        const JsonValue request = requestObject(body);
        for (const char *given : { "id", "arrival" }) {
            if (request.find(given) != nullptr) {
                throw BadRequest(std::string("\"") + given + "\" is given by the device");
            }
        }
        TPacient patient;
        try {
            patient.LoadFromJSON(request, UnknownValues::Refuse);
        } catch (const std::exception &error) {
            throw BadRequest(error.what());
        }
        const AddedPatient added = m_device.addPatient(std::move(patient));
        JsonValue answer = JsonValue::object();
        answer.add("patient", added.patient.SavetoJSON({})).add("failed", failedArray(added.delivery));
        return json(201, answer);
    });
}

ApiReply ControlApi::clients() const
{
    JsonValue clients = JsonValue::array();
    for (const TRegisteredClient &client : m_device.clients()) {
        JsonValue queues = JsonValue::array();
        for (const std::int32_t queue : client.queues) {
            queues.append(JsonValue::number(std::int64_t{ queue }));
        }
        JsonValue entry = JsonValue::object();
        entry.add("ip", JsonValue::string(client.ip))
            .add("port", JsonValue::number(std::int64_t{ client.port }))
            .add("queues", std::move(queues));
        clients.append(std::move(entry));
    }
    return json(200, clients);
}

std::variant<LogQuery, ApiReply> ControlApi::logQuery(const std::optional<std::string> &after,
    const std::optional<std::string> &wait, const std::optional<std::string> &limit)
{
    try {
        LogQuery query;
        query.after = unsignedParameter(after, "after", 0, std::numeric_limits<std::int64_t>::max());
        query.wait = std::chrono::milliseconds(
            unsignedParameter(wait, "wait", 0, static_cast<std::uint64_t>(kMaxLogWait.count())));
        query.limit = unsignedParameter(limit, "limit", kDefaultLogLimit, kMaxLogLimit);
        return query;
    } catch (const BadRequest &fault) {
        return error(400, fault.what());
    }
}

bool ControlApi::hasLogAfter(std::uint64_t seq) const
{
    return m_device.journal().lastSeq() > seq;
}

ApiReply ControlApi::log(const LogQuery &query) const
{
    JsonValue entries = JsonValue::array();
    for (const auto &entry : m_device.journal().read(query.after, query.limit)) {
        JsonValue item = JsonValue::object();
        item.add("seq", number(entry.seq))
            .add("time", JsonValue::string(localTimeText(entry.timeMs)))
            .add("text", JsonValue::string(entry.text));
        // The journal no longer keeps the entries between `after` and its oldest one.
        if (entries.size() == 0 && entry.seq > query.after + 1) {
            item.add("dropped", number(entry.seq - query.after - 1));
        }
        entries.append(std::move(item));
    }
    return json(200, entries);
}

ApiReply ControlApi::faults() const
{
    return json(200, m_device.faults().list());
}

ApiReply ControlApi::addFaults(std::string_view body)
{
    return guarded([&] {
        const JsonValue request = parseBody(body);
        std::vector<FaultRule> added;
        try {
            added = m_device.faults().add(readFaultRules(request));
        } catch (const FaultRuleError &fault) {
            throw BadRequest(fault.what());
        }
        if (!request.isArray()) {
            return json(201, faultRuleJson(added.front()));
        }
        JsonValue rules = JsonValue::array();
        for (const FaultRule &rule : added) {
            rules.append(faultRuleJson(rule));
        }
        return json(201, rules);
    });
}

ApiReply ControlApi::removeFault(const std::string &id)
{
    if (!m_device.faults().remove(id)) {
        return error(404, "no fault rule has the id \"" + id + "\"");
    }
    JsonValue answer = JsonValue::object();
    answer.add("removed", JsonValue::string(id));
    return json(200, answer);
}

ApiReply ControlApi::clearFaults()
{
    const std::size_t count = m_device.faults().list().size();
    m_device.faults().clear();
    JsonValue answer = JsonValue::object();
    answer.add("removed", number(count));
    return json(200, answer);
}

ApiReply ControlApi::conformance() const
{
    return json(200, m_device.conformance().report());
}

namespace {

std::string shortNumber(double value)
{
    char text[32];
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
    return status.phase == ScenarioStatus::Phase::Running || status.phase == ScenarioStatus::Phase::Paused;
}

} // namespace

ApiReply ControlApi::startScenario(std::string_view body)
{
    if (m_scenarios == nullptr) {
        return error(503, "this device runs no scenarios");
    }
    return guarded([&] {
        const JsonValue request = requestObject(body);
        const JsonObjectReader reader(request, "the body");
        reader.allowOnly(
            { "stock", "scenario", "speed", "waitForClient" }, "stock or scenario, and speed, waitForClient");
        const JsonValue *stock = reader.find("stock");
        const JsonValue *given = reader.find("scenario");
        const double speed = reader.number("speed", { 0, kMaxScenarioSpeed, true }).value_or(1.0);
        std::optional<std::chrono::milliseconds> waitForClient;
        if (const JsonValue *wait = reader.find("waitForClient")) {
            try {
                waitForClient = parseScenarioDuration(*wait);
            } catch (const ScenarioError &fault) {
                throw BadRequest(std::string("\"waitForClient\": ") + fault.what());
            }
            if (*waitForClient <= std::chrono::milliseconds(0)) {
                throw BadRequest("\"waitForClient\" must be longer than 0");
            }
        }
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
                        names += (names.empty() ? "" : ", ") + name;
                    }
                    throw BadRequest("no stock scenario has that name (" + names + ")");
                }
                scenario = readScenario(*text, "stock scenario " + stock->text());
            } else {
                scenario = readScenario(*given, "scenario");
            }
        } catch (const ScenarioError &fault) {
            throw BadRequest(fault.what());
        }
        m_scenarios->run(std::move(scenario), speed, waitForClient);
        return json(201, scenarioStatusObject(m_scenarios->status()));
    });
}

ApiReply ControlApi::scenario() const
{
    if (m_scenarios == nullptr) {
        return error(503, "this device runs no scenarios");
    }
    return json(200, scenarioStatusObject(m_scenarios->status()));
}

ApiReply ControlApi::stopScenario()
{
    if (m_scenarios == nullptr) {
        return error(503, "this device runs no scenarios");
    }
    if (!underWay(m_scenarios->status())) {
        return error(409, "no scenario is under way");
    }
    m_scenarios->stop();
    return json(200, scenarioStatusObject(m_scenarios->status()));
}

ApiReply ControlApi::pauseScenario()
{
    if (m_scenarios == nullptr) {
        return error(503, "this device runs no scenarios");
    }
    if (m_scenarios->status().phase != ScenarioStatus::Phase::Running) {
        return error(409, "no scenario is running");
    }
    m_scenarios->pause();
    return json(200, scenarioStatusObject(m_scenarios->status()));
}

ApiReply ControlApi::resumeScenario()
{
    if (m_scenarios == nullptr) {
        return error(503, "this device runs no scenarios");
    }
    if (m_scenarios->status().phase != ScenarioStatus::Phase::Paused) {
        return error(409, "no scenario is paused");
    }
    m_scenarios->resume();
    return json(200, scenarioStatusObject(m_scenarios->status()));
}

namespace {

// A patient's id in a path: digits within 32 bits.
std::optional<std::int32_t> patientId(const std::string &text)
{
    if (text.empty() || text.size() > 10
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const long long value = std::stoll(text);
    return value <= std::numeric_limits<std::int32_t>::max() ? std::optional(static_cast<std::int32_t>(value))
                                                             : std::nullopt;
}

ApiReply noPatient(const std::string &id)
{
    return ControlApi::error(404, "no patient has the id " + id);
}

ApiReply patientAnswer(const ChangedPatient &changed)
{
    JsonValue answer = JsonValue::object();
    answer.add("patient", changed.patient.SavetoJSON({})).add("failed", failedArray(changed.delivery));
    return json(200, answer);
}

// The operator's values must be the protocol's: only a client's UPDATEPATIENT takes another one as
// the default.
void checkKnownValues(const JsonValue &changes)
{
    if (const JsonValue *state = changes.find("state"); state != nullptr && state->isString()
        && TStavPacientToString(StringToTStavPacient(state->text())) != state->text()) {
        throw BadRequest(
            "unknown patient state \"" + state->text() + "\" (InQueue, Deleted, Added, Cleared, Returned)");
    }
    if (const JsonValue *card = changes.find("cardInfo"); card != nullptr && card->isString()
        && TKartaPacientToString(StringToTKartaPacient(card->text())) != card->text()) {
        throw BadRequest("unknown cardInfo \"" + card->text() + "\" (None, Different, Insurance)");
    }
}

} // namespace

ApiReply ControlApi::reset()
{
    if (m_scenarios != nullptr) {
        m_scenarios->stop();
    }
    try {
        m_device.reset();
    } catch (const std::exception &failure) {
        return error(500, failure.what());
    }
    return status();
}

ApiReply ControlApi::clearClients()
{
    const std::size_t count = m_device.clients().size();
    m_device.clearClients();
    JsonValue answer = JsonValue::object();
    answer.add("removed", number(count));
    return json(200, answer);
}

ApiReply ControlApi::clearConformance()
{
    m_device.clearReport();
    return conformance();
}

ApiReply ControlApi::clearLog()
{
    const std::uint64_t seq = m_device.clearLog();
    JsonValue answer = JsonValue::object();
    answer.add("seq", number(seq));
    return json(200, answer);
}

ApiReply ControlApi::resetPatients()
{
    m_device.resetPatients();
    return patients();
}

ApiReply ControlApi::changePatient(const std::string &id, std::string_view body)
{
    return guarded([&] {
        const std::optional<std::int32_t> which = patientId(id);
        if (!which) {
            return noPatient(id);
        }
        const JsonValue changes = requestObject(body);
        if (changes.find("id") != nullptr) {
            throw BadRequest("\"id\" is the patient's number: it cannot be changed");
        }
        checkKnownValues(changes);
        std::optional<ChangedPatient> changed;
        try {
            changed = m_device.changePatient(*which, changes);
        } catch (const std::exception &fault) {
            throw BadRequest(fault.what());
        }
        return changed ? patientAnswer(*changed) : noPatient(id);
    });
}

ApiReply ControlApi::removePatient(const std::string &id)
{
    const std::optional<std::int32_t> which = patientId(id);
    const std::optional<ChangedPatient> removed = which ? m_device.removePatient(*which) : std::nullopt;
    return removed ? patientAnswer(*removed) : noPatient(id);
}

ApiReply ControlApi::transcripts(const std::optional<std::string> &after) const
{
    return guarded([&] {
        const std::uint64_t from = unsignedParameter(after, "after", 0, std::numeric_limits<std::int64_t>::max());
        JsonValue answer = JsonValue::array();
        for (const WireTranscripts::Transcript &transcript : m_device.transcripts().all(from)) {
            answer.append(transcriptJson(transcript));
        }
        return json(200, answer);
    });
}

ApiReply ControlApi::transcript(const std::string &address, const std::optional<std::string> &after) const
{
    return guarded([&] {
        const std::uint64_t from = unsignedParameter(after, "after", 0, std::numeric_limits<std::int64_t>::max());
        WireTranscripts::Transcript transcript
            = m_device.transcripts().of(address, from).value_or(WireTranscripts::Transcript{ address, 0, {} });
        return json(200, transcriptJson(transcript));
    });
}

ApiReply ControlApi::clearTranscripts()
{
    std::size_t count = 0;
    for (const WireTranscripts::Transcript &transcript : m_device.transcripts().all()) {
        count += transcript.exchanges.size();
    }
    m_device.clearTranscripts();
    JsonValue answer = JsonValue::object();
    answer.add("removed", number(count));
    return json(200, answer);
}

} // namespace kelvara::sim
