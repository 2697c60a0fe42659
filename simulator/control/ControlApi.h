#pragma once

#include "control/RefusalRecord.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvara::sim {

class ScenarioRunner;
class SimulatedDevice;

// One answer of the control API: an HTTP status and a JSON body (UTF-8).
struct ApiReply {
    int status = 200;
    std::string body;
};

// What GET /log?after=SEQ&wait=MS&limit=N asks for.
struct LogQuery {
    std::uint64_t after = 0;
    std::chrono::milliseconds wait{ 0 };
    std::size_t limit = 0;
};

// The control API's operations over one device, without HTTP: each takes what the request carried
// and gives the answer. Every change goes through the device's operator operations, so it makes the
// same notifications and log lines as the operator's action and shows in every view at once.
//
// Thread contract: any thread, several at once (the device serializes itself).
class ControlApi
{
public:
    // The longest a log request may wait for its first entry.
    static constexpr std::chrono::milliseconds kMaxLogWait{ 30000 };
    // Log entries in one answer unless the request asks for fewer or more (at most kMaxLogLimit).
    static constexpr std::size_t kDefaultLogLimit = 10000;
    static constexpr std::size_t kMaxLogLimit = 100000;

    // With `scenarios`, the scenario routes run scenarios there; without, they answer 503.
    explicit ControlApi(SimulatedDevice &device, ScenarioRunner *scenarios = nullptr);

    // GET /device: {"id","started","state","tcpPort","udpPort","patients","clients","logWriteError",
    // "refused"}: "logWriteError" null while the log is written (or has nowhere to go), else why it
    // could not be; "refused" the requests refused per reason: {"host","origin","token","contentType"}.
    ApiReply device() const;
    // POST /device/start and /device/stop: the status; 409 when already so; 500 when a server
    // cannot start (the device then counts as started, as after the operator's click).
    ApiReply start();
    ApiReply stop();
    // POST /device/restart, with no body or {"newId":true|false}: the device restarts as a rebooted
    // one (registry emptied, identifier kept or new); the status; 500 when a server cannot start.
    ApiReply restart(std::string_view body);
    // PUT /device/state with {"state":"normal"|"break"|"off"}: the status and "failed", the clients
    // that the notification did not reach ("ip:port"); 409 when stopped.
    ApiReply setState(std::string_view body);
    // GET /patients: the device's list form, {"type":"PATIENTLIST","patients":[...]}.
    ApiReply patients() const;
    // POST /patients with a patient's members but "id" and "arrival", which the device gives: 201
    // with {"patient":{...},"failed":[...]}.
    ApiReply addPatient(std::string_view body);
    // GET /clients: [{"ip","port","queues"}, ...] in registry order.
    ApiReply clients() const;
    // GET /log?after=SEQ&wait=MS&limit=N read: the query, or the 400 answer that names the faulty
    // parameter. Texts are the parameters as the query carried them.
    static std::variant<LogQuery, ApiReply> logQuery(const std::optional<std::string> &after,
        const std::optional<std::string> &wait, const std::optional<std::string> &limit);
    // The entries after the query's SEQ as they are now, [{"seq","time","text"}, ...]. It never
    // waits: the server holds a request that asks to wait until an entry has come or its time is up,
    // without a thread, and then asks for them.
    ApiReply log(const LogQuery &query) const;
    // Whether the log holds an entry after `seq`.
    bool hasLogAfter(std::uint64_t seq) const;

    // GET /faults: every rule with "injected", how many faults it made.
    ApiReply faults() const;
    // POST /faults with a rule or an array of rules: all are added or, for a faulty one, none
    // (400 with the reason). 201 with the rules as stored, with their ids.
    ApiReply addFaults(std::string_view body);
    // DELETE /faults/{id}: 200 {"removed":id}; 404 for an id that no rule has.
    ApiReply removeFault(const std::string &id);
    // DELETE /faults: 200 {"removed":N}.
    ApiReply clearFaults();
    // GET /conformance: the findings per client, then per rule.
    ApiReply conformance() const;

    // POST /scenario with {"stock":NAME} or {"scenario":{...}}, and "speed" (default 1): starts it,
    // in place of one under way; 201 with the status; 400 with the reason (the step's place) for a
    // scenario that cannot be used.
    ApiReply startScenario(std::string_view body);
    // GET /scenario: {"phase","name","speed","lastStep","elapsedMs","nextStepAtMs","stepsRun",
    // "patientsAdded","eventsMatched"}.
    ApiReply scenario() const;
    // DELETE /scenario: ends the scenario under way; the status; 409 when none runs.
    ApiReply stopScenario();
    // POST /scenario/pause and /scenario/resume: the status; 409 when it is not running or paused.
    ApiReply pauseScenario();
    ApiReply resumeScenario();

    // What a test suite needs between its tests (each answers when it is done):
    // POST /reset: the device back to where the launch left it (SimulatedDevice::reset()), the
    // scenario under way stopped; the status; 500 when a server cannot start again.
    ApiReply reset();
    // DELETE /clients: every registration goes; {"removed":N}.
    ApiReply clearClients();
    // DELETE /conformance: the report empties; the report as it is then.
    ApiReply clearConformance();
    // DELETE /log: every entry goes, sequence numbers going on; {"seq":N}, the entry that says so.
    ApiReply clearLog();
    // POST /patients/reset: the patients loaded at launch, and the counter as then; the list.
    ApiReply resetPatients();
    // PATCH /patients/{id} with the members to change (not "id"), as the operator's change: 200
    // with {"patient":{...},"failed":[...]}; 404 for an id that no patient has.
    ApiReply changePatient(const std::string &id, std::string_view body);
    // DELETE /patients/{id}: the patient goes, every registered client is told of it in state
    // "Deleted"; 200 with {"patient":{...},"failed":[...]}; 404 for an id that no patient has.
    ApiReply removePatient(const std::string &id);
    // GET /transcripts?after=SEQ: every client's transcript with the exchanges after SEQ.
    ApiReply transcripts(const std::optional<std::string> &after) const;
    // GET /transcripts/{address}?after=SEQ: one client's (no exchanges for an address not seen).
    ApiReply transcript(const std::string &address, const std::optional<std::string> &after) const;
    // DELETE /transcripts: {"removed":N}, the exchanges forgotten.
    ApiReply clearTranscripts();

    // The answer to a request that was refused before any route ran; counts it and logs the first
    // of its reason from `client` (its address).
    ApiReply refuse(const Refusal &refusal, const std::string &client);

    // {"error":message} with `status`; a byte of `message` that is not part of well-formed UTF-8
    // becomes U+FFFD, so that the body is always UTF-8 JSON.
    static ApiReply error(int status, const std::string &message);

private:
    // The device's status, as the operations answer it.
    ApiReply status() const;

    SimulatedDevice &m_device;
    ScenarioRunner *const m_scenarios;
    RefusalRecord m_refusals;
};

} // namespace kelvara::sim
