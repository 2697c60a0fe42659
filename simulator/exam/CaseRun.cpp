/*
 * Runs one exam case against the simulated device and turns what happened into a CaseResult.
 * CaseRun::run sets the device up, may launch the client with the device's ports in its
 * environment, then polls every kPoll. On each poll, WireReader copies new transcript exchanges
 * and conformance findings into the CaseTimeline, and CaseRecorder adds steps and list changes.
 * Once the case's start chain resolves, the scenario starts and the evaluators judge until all
 * decide or the limit passes. Afterwards the client is ended, the evaluators judge once more as
 * ending, and settleVerdict folds their verdicts, by level, into the case's verdict.
 */
#include "exam/CaseRun.h"

#include "common/JsonParser.h"
#include "common/Utf8.h"
#include "device/SimulatedDevice.h"
#include "exam/ClientProcess.h"
#include "exam/Evaluator.h"
#include "exam/Evaluators.h"
#include "exam/ExamCaseFile.h"
#include "faults/FaultRulesFile.h"
#include "protocol/OperatingState.h"
#include "scenario/ScenarioFile.h"
#include "scenario/ScenarioRunner.h"

#include <QProcessEnvironment>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <thread>

namespace kelvara::sim {

namespace {

using Ms = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// How often the run looks at what the device saw. Short against every deadline a case gives (a
// second and more), long enough to cost the device nothing.
constexpr Ms kPoll{ 10 };

std::int64_t wallNowMs()
{
    // Wall-clock milliseconds, the clock that exchange and finding times are compared against
    // through m_startWallMs. The steady clock times the case itself.
    return std::chrono::duration_cast<Ms>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The kind of an injected fault from its log line, which is all the transcripts keep of it.
std::string faultKindOf(const std::string &line)
{
    if (line.empty()) {
        return {};
    }
    const auto has = [&line](const char *text) { return line.find(text) != std::string::npos; };
    const auto endsWith = [&line](const std::string &text) {
        return line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0;
    };
    // The tests run in this order and the first match wins, so a line holding two of these texts
    // takes the earlier kind.
    if (has(" delayed by ")) {
        return "delay";
    }
    if (has("connection closed without ")) {
        return "close";
    }
    if (has("connection reset instead of ")) {
        return "reset";
    }
    if (has(" random bytes instead of ")) {
        return "garbage";
    }
    if (has("only the first ")) {
        return "truncate";
    }
    if (has("the refusal \"")) {
        return "nok";
    }
    if (has("connections are refused")) {
        return "refuse";
    }
    if (has(" replaced by text that is not JSON")) {
        return "malformed";
    }
    // Drop and duplicate are recognised only at the end of the line, not anywhere in it.
    if (endsWith(" dropped")) {
        return "drop";
    }
    if (endsWith(" sent twice")) {
        return "duplicate";
    }
    if (has(" bytes every ")) {
        return "dribble";
    }
    return {};
}

// The "type" of a JSON object's text; empty when it is none.
std::string messageType(const std::string &text)
{
    // Text that is not JSON, is not an object, or has a type that is not a string all give the
    // empty type.
    if (const std::optional<JsonValue> value = parseJson(text); value && value->isObject()) {
        if (const JsonValue *type = value->find("type"); type != nullptr && type->isString()) {
            return type->text();
        }
    }
    return {};
}

bool isJsonObject(const std::string &text)
{
    const std::optional<JsonValue> value = parseJson(text);
    return value && value->isObject();
}

JsonValue bytesJson(const WireTranscripts::Bytes &bytes)
{
    JsonValue object = JsonValue::object();
    object.add("size", JsonValue::number(static_cast<std::int64_t>(bytes.size)));
    // Kept bytes that are valid UTF-8 go as text, others as lowercase hex with two digits per
    // byte: the bytes 8A 9A FF give "8a9aff".
    if (isValidUtf8(bytes.kept)) {
        object.add("text", JsonValue::string(bytes.kept));
    } else {
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        for (const unsigned char c : bytes.kept) {
            hex += kDigits[c >> 4];
            hex += kDigits[c & 15];
        }
        object.add("hex", JsonValue::string(hex));
    }
    // size counts every byte on the wire and kept only the first ones, so "cut" appears only when
    // some were dropped.
    if (bytes.kept.size() < bytes.size) {
        object.add("cut", JsonValue::boolean(true));
    }
    return object;
}

const char *wireKindName(WireEvent::Kind kind)
{
    switch (kind) {
    case WireEvent::Kind::Request:
        return "request";
    case WireEvent::Kind::Notification:
        return "notification";
    case WireEvent::Kind::Discovery:
        return "discovery";
    case WireEvent::Kind::Fault:
        return "fault";
    }
    // Reached only for a value outside the four listed kinds.
    return "";
}

std::string registrationText(const TRegisteredClient &client)
{
    return client.ip + ":" + std::to_string(client.port);
}

// A snapshot of the device's state, id, patients and registrations (as ip:port), taken for the
// result before and after a case.
JsonValue stateJson(SimulatedDevice &device)
{
    const DeviceStatus status = device.status();
    JsonValue registrations = JsonValue::array();
    for (const TRegisteredClient &client : device.clients()) {
        registrations.append(JsonValue::string(registrationText(client)));
    }
    JsonValue patients = JsonValue::array();
    for (const TPacient &patient : device.patients()) {
        patients.append(patient.SavetoJSON({}));
    }
    JsonValue state = JsonValue::object();
    state.add("state", JsonValue::string(std::string(stateText(status.state))))
        .add("deviceId", JsonValue::string(status.id))
        .add("patients", std::move(patients))
        .add("registrations", std::move(registrations));
    return state;
}

// What the exam saw of the wire and of the conformance monitor since the case's start.
class WireReader
{
public:
    // The highest seq already in the transcripts becomes the floor, so read() sees only exchanges
    // that came after the reader was made.
    WireReader(SimulatedDevice &device, std::int64_t startWallMs)
        : m_device(device)
        , m_startWallMs(startWallMs)
    {
        for (const WireTranscripts::Transcript &transcript : device.transcripts().all()) {
            for (const WireTranscripts::Exchange &exchange : transcript.exchanges) {
                m_after = std::max(m_after, exchange.seq);
            }
        }
    }

    void read(CaseTimeline &timeline)
    {
        // Each read rebuilds the whole wire from every exchange since the floor. An exchange that
        // gained a reply or verdict since the last poll therefore shows its newest form.
        std::vector<std::pair<std::string, WireEvent>> events;
        for (const WireTranscripts::Transcript &transcript : m_device.transcripts().all(m_after)) {
            for (const WireTranscripts::Exchange &exchange : transcript.exchanges) {
                WireEvent wireEvent = event(exchange);
                // The fault that changed an exchange becomes an entry of its own when it took
                // effect, after the exchange.
                if (wireEvent.kind != WireEvent::Kind::Fault && !wireEvent.fault.empty()) {
                    // The fault entry shares the exchange's seq and is timed at the exchange's
                    // done time, or its start when it has none.
                    WireEvent fault;
                    fault.kind = WireEvent::Kind::Fault;
                    fault.seq = wireEvent.seq;
                    fault.at = wireEvent.doneAt.value_or(wireEvent.at);
                    fault.fault = wireEvent.fault;
                    fault.faultKind = wireEvent.faultKind;
                    events.emplace_back(transcript.address, std::move(wireEvent));
                    events.emplace_back(transcript.address, std::move(fault));
                } else {
                    events.emplace_back(transcript.address, std::move(wireEvent));
                }
            }
        }
        // Stable, so within one seq the exchange stays ahead of its fault entry. Exchanges of
        // different addresses interleave by seq.
        std::stable_sort(
            events.begin(), events.end(), [](const auto &a, const auto &b) { return a.second.seq < b.second.seq; });
        timeline.wire.clear();
        // m_addresses runs parallel to timeline.wire, index for index, so transcriptJson can give
        // each entry its address.
        m_addresses.clear();
        for (auto &[address, wireEvent] : events) {
            m_addresses.push_back(address);
            timeline.wire.push_back(std::move(wireEvent));
        }
        for (const ConformanceMonitor::FindingView &finding : m_device.conformance().findings()) {
            // Counts are kept per address and rule across reads. A finding is added again only
            // when its count grew, so a repeating rule shows as new entries, each carrying the
            // count of that moment.
            std::uint64_t &known = m_findingCounts[finding.address + " " + finding.rule];
            if (finding.count > known) {
                known = finding.count;
                // The finding's last time is read as milliseconds since the epoch, like
                // m_startWallMs, and clamped at 0 when it came before the case.
                const auto last = std::chrono::duration_cast<Ms>(finding.last.time_since_epoch()).count();
                m_findings.push_back({ finding.rule, ConformanceMonitor::severityName(finding.severity), finding.count,
                    Ms(std::max<std::int64_t>(0, last - m_startWallMs)), finding.example });
            }
        }
        // m_findings only grows during a case, so the timeline gets every finding entry so far,
        // not just this read's.
        timeline.findings = m_findings;
    }

    // The entries as the report gives them, each with "ms" from the case's start.
    JsonValue transcriptJson(const CaseTimeline &timeline) const
    {
        JsonValue entries = JsonValue::array();
        for (std::size_t i = 0; i < timeline.wire.size(); ++i) {
            const WireEvent &wireEvent = timeline.wire[i];
            JsonValue entry = JsonValue::object();
            entry.add("ms", JsonValue::number(static_cast<std::int64_t>(wireEvent.at.count())))
                .add("kind", JsonValue::string(wireKindName(wireEvent.kind)))
                .add("address", JsonValue::string(i < m_addresses.size() ? m_addresses[i] : std::string()));
            // A fault entry carries only ms, kind, address, fault and faultKind; the exchange it
            // changed holds the bytes.
            if (wireEvent.kind != WireEvent::Kind::Fault) {
                entry.add("type", JsonValue::string(wireEvent.type))
                    .add("outcome", JsonValue::string(wireEvent.outcome))
                    .add("bytes", bytesJson(wireEvent.sent));
                entry.add("reply", wireEvent.reply ? bytesJson(*wireEvent.reply) : JsonValue::null());
                if (wireEvent.doneAt) {
                    entry.add("doneMs", JsonValue::number(static_cast<std::int64_t>(wireEvent.doneAt->count())));
                }
                if (wireEvent.port != 0) {
                    entry.add("port", JsonValue::number(std::int64_t{ wireEvent.port }));
                }
                if (!wireEvent.detail.empty()) {
                    entry.add("detail", JsonValue::string(wireEvent.detail));
                }
            }
            if (!wireEvent.fault.empty()) {
                entry.add("fault", JsonValue::string(wireEvent.fault));
                entry.add("faultKind", JsonValue::string(wireEvent.faultKind));
            }
            entries.append(std::move(entry));
        }
        return entries;
    }

    JsonValue findingsJson() const
    {
        JsonValue findings = JsonValue::array();
        for (const CaseTimeline::Finding &finding : m_findings) {
            JsonValue entry = JsonValue::object();
            entry.add("ms", JsonValue::number(static_cast<std::int64_t>(finding.at.count())))
                .add("rule", JsonValue::string(finding.rule))
                .add("severity", JsonValue::string(finding.severity))
                .add("count", JsonValue::number(static_cast<std::int64_t>(finding.count)))
                .add("example", JsonValue::string(finding.example));
            findings.append(std::move(entry));
        }
        return findings;
    }

private:
    // Converts wall milliseconds into milliseconds since the case's start.
    Ms caseTime(std::int64_t wallMs) const { return Ms(wallMs - m_startWallMs); }

    WireEvent event(const WireTranscripts::Exchange &exchange) const
    {
        using Kind = WireTranscripts::Exchange::Kind;
        WireEvent wireEvent;
        wireEvent.seq = exchange.seq;
        wireEvent.at = caseTime(exchange.timeMs);
        wireEvent.sent = exchange.sent;
        wireEvent.reply = exchange.reply;
        wireEvent.fault = exchange.fault;
        wireEvent.faultKind = faultKindOf(exchange.fault);
        wireEvent.port = exchange.port;
        // Any exchange with a reply time gets it as doneAt; a notification's own done time
        // replaces it below.
        if (exchange.replyTimeMs) {
            wireEvent.doneAt = caseTime(*exchange.replyTimeMs);
        }
        switch (exchange.kind) {
        case Kind::Request:
            wireEvent.kind = WireEvent::Kind::Request;
            wireEvent.type = exchange.type;
            // A request the device has not yet served has no verdict and reads as "unanswered".
            wireEvent.outcome = exchange.verdict ? requestVerdictName(*exchange.verdict) : "unanswered";
            if (exchange.reply) {
                wireEvent.replyType = messageType(exchange.reply->kept);
            }
            break;
        case Kind::Notification:
            wireEvent.kind = WireEvent::Kind::Notification;
            wireEvent.type = messageType(exchange.sent.kept);
            wireEvent.outcome = listenerVerdictName(exchange.delivery);
            wireEvent.detail = exchange.detail;
            wireEvent.doneAt = caseTime(exchange.doneTimeMs);
            break;
        case Kind::Discovery:
            wireEvent.kind = WireEvent::Kind::Discovery;
            wireEvent.type = messageType(exchange.sent.kept);
            // A request that the device answered, or whose answer a fault dropped, was one.
            wireEvent.outcome = exchange.reply || !exchange.fault.empty() ? "answered"
                : isJsonObject(exchange.sent.kept)                        ? "refused"
                                                                          : "unanswered";
            break;
        case Kind::Fault:
            wireEvent.kind = WireEvent::Kind::Fault;
            break;
        }
        return wireEvent;
    }

    SimulatedDevice &m_device;
    const std::int64_t m_startWallMs;
    std::uint64_t m_after = 0;
    std::vector<std::string> m_addresses;
    std::map<std::string, std::uint64_t> m_findingCounts;
    std::vector<CaseTimeline::Finding> m_findings;
};

} // namespace

CaseRun::CaseRun(const ExamCase &examCase, SimulatedDevice &device, ScenarioRunner &scenarios, CaseRecorder &recorder,
    const ExamSettings &settings, const std::atomic<bool> &cancelled)
    : m_case(examCase)
    , m_device(device)
    , m_scenarios(scenarios)
    , m_recorder(recorder)
    , m_settings(settings)
    , m_cancelled(cancelled)
{
}

CaseResult CaseRun::run()
{
    CaseResult result;
    result.examCase = m_case;
    // The replay is built before anything can fail, so error and not-applicable results carry it
    // too.
    result.replay = caseReplayJson(m_case, m_settings.randomStart);
    const bool launch = m_settings.mode == AttachMode::Launch;
    // In wait mode the exam did not start the client, so a case that must end its process cannot
    // run.
    if (!launch && m_case.needsLaunch) {
        result.verdict = Verdict::NotApplicable;
        result.reason = "the case ends the client's process, which only an exam that starts the client can do";
        return result;
    }

    // The device as the case needs it before the client comes.
    try {
        // A launched case resets the device fully. A waited-for client is already attached, so
        // only scenarios, faults, patients and a non-normal state are undone. Any exception during
        // setup makes the case an Error without running it.
        if (launch) {
            m_device.reset();
        } else {
            m_scenarios.stop();
            m_device.faults().clear();
            m_device.resetPatients();
            if (m_device.state() != OperatingState::Normal) {
                m_device.setState(OperatingState::Normal);
            }
        }
        for (const JsonValue &members : m_case.setupPatients) {
            TPacient patient;
            patient.LoadFromJSON(members, UnknownValues::Refuse);
            m_device.addPatient(std::move(patient));
        }
        if (m_case.setupState) {
            m_device.setState(*stateFromText(*m_case.setupState));
        }
        if (m_case.setupFaults.isArray()) {
            m_device.faults().add(readFaultRules(m_case.setupFaults));
        }
        // Cleared after the setup, so the report and transcripts of a waiting run hold only what
        // comes from the case on.
        if (!launch) {
            m_device.clearReport();
            m_device.clearTranscripts();
        }
    } catch (const std::exception &error) {
        result.verdict = Verdict::Error;
        result.reason = std::string("the device could not be set up for the case: ") + error.what();
        return result;
    }

    std::vector<std::unique_ptr<Evaluator>> evaluators;
    for (const CaseExpectation &expected : m_case.expectations) {
        // One evaluator per expectation, in the same order. judgements, evaluators and
        // m_case.expectations are indexed alike below.
        evaluators.push_back(makeEvaluator(expected));
    }
    std::optional<Scenario> scenario;
    // A case without steps has no scenario; refresh then counts its steps as ended at the moment
    // it becomes ready.
    if (const std::optional<JsonValue> steps = caseScenarioJson(m_case)) {
        try {
            scenario = readScenario(*steps, "exam " + m_case.id);
        } catch (const std::exception &error) {
            result.verdict = Verdict::Error;
            result.reason = std::string("the case's steps cannot run: ") + error.what();
            return result;
        }
    }
    // A time the case gives on the client, times the patience.
    const auto onClient = [this](Ms time) {
        // Patience scales every deadline given on the client: at patience 1.5, a 2000 ms time
        // becomes 3000 ms. llround rounds halves away from zero.
        return Ms(static_cast<std::int64_t>(std::llround(static_cast<double>(time.count()) * m_settings.patience)));
    };
    Ms grace = m_settings.grace;
    for (const CaseExpectation &expected : m_case.expectations) {
        if (expected.kind == CaseExpectation::Kind::UnregisterOnExit && expected.within) {
            // The grace for ending the client must outlast every exit deadline: a within of 2000
            // ms at patience 1 raises the grace to at least 3000 ms.
            grace = std::max(grace, onClient(*expected.within) + Ms(1000));
        }
    }

    CaseTimeline timeline;
    timeline.faultRemovals = m_case.faultRemovals;
    // Read after the setup's patients were added, so a case that adds patients does not start with
    // an empty list.
    timeline.listEmptyAtStart = m_device.patients().empty();
    // Only a waiting run can find the client registered before the case begins.
    timeline.registeredBefore = !launch && !m_device.clients().empty();
    timeline.launched = launch;
    // Taken after the setup and before the client starts, so it shows the device as the case
    // handed it over.
    result.stateBefore = stateJson(m_device);

    const Clock::time_point start = Clock::now();
    const std::int64_t startWallMs = wallNowMs();
    // begin clears the recorder before the client starts. The reader's floor is taken after the
    // setup, so neither holds anything from earlier.
    m_recorder.begin(start);
    WireReader reader(m_device, startWallMs);
    const auto now = [start] { return std::chrono::duration_cast<Ms>(Clock::now() - start); };

    std::unique_ptr<ClientProcess> client;
    if (launch) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(
            QStringLiteral("KELVARA_DISCOVERY_HOSTS"), QStringLiteral("127.0.0.1:%1").arg(m_device.udpPort()));
        environment.insert(QStringLiteral("KELVARA_DEVICE_TCP_PORT"), QString::number(m_device.tcpPort()));
        environment.insert(QStringLiteral("KELVARA_DEVICE_ADDRESS"), QStringLiteral("127.0.0.1"));
        environment.insert(QStringLiteral("KELVARA_DEVICE_UDP_PORT"), QString::number(m_device.udpPort()));
        environment.insert(QStringLiteral("KELVARA_DEVICE_ID"), QString::fromStdString(m_device.id()));
        environment.insert(QStringLiteral("KELVARA_EXAM_CASE"), QString::fromStdString(m_case.id));
        client = std::make_unique<ClientProcess>(m_settings.clientCommand, environment);
        // A command that cannot start ends the case as Error, with the process's own account of
        // its end in the reason.
        if (!client->start()) {
            result.client = client->result();
            result.verdict = Verdict::Error;
            result.reason = "the client's command " + result.client->end;
            return result;
        }
    }

    // The scaled limit bounds the wait for the start, and again the time after it.
    const Ms limit = onClient(m_case.limit);
    // A case that names no start begins once the client is registered.
    const AnchorChain startChain
        = m_case.start.empty() ? readAnchorChain(JsonValue::string("registered")) : m_case.start;
    std::vector<Judgement> judgements(evaluators.size());
    std::string stopped; // why the case ended before its evaluators decided
    bool scenarioRan = false;
    // refresh rebuilds the wire and findings, then copies the recorder. With no scenario, the
    // steps count as ended at the ready time.
    const auto refresh = [&] {
        reader.read(timeline);
        m_recorder.fill(timeline);
        if (timeline.ready && !scenario && !timeline.stepsEnd) {
            timeline.stepsEnd = timeline.ready;
        }
    };
    // A decided judgement is kept, and only undecided evaluators judge again. The result is true
    // when every evaluator decided. For a launched client it is also true once the steps ended and
    // all that remain wait for an unregister on exit, which only ending the client can settle.
    const auto judgeAll = [&](bool ending) {
        const EvalContext context{ timeline, now(), ending, m_settings.patience };
        bool all = true;
        bool onlyExit = true;
        for (std::size_t i = 0; i < evaluators.size(); ++i) {
            if (!judgements[i].decided) {
                judgements[i] = evaluators[i]->judge(context);
            }
            if (!judgements[i].decided) {
                all = false;
                onlyExit = onlyExit && m_case.expectations[i].kind == CaseExpectation::Kind::UnregisterOnExit;
            }
        }
        // What waits only for the client's end is decided by ending it, once the steps are done.
        return all || (launch && onlyExit && timeline.stepsEnd);
    };
    while (true) {
        // Checked first on every pass, so a cancelled exam stops within about one poll.
        if (m_cancelled) {
            stopped = "the exam was cancelled";
            break;
        }
        refresh();
        // The client's end is recorded once, at the first poll that sees it.
        if (client && !timeline.clientEnded && client->ended()) {
            timeline.clientEnded = now();
            timeline.clientEnd = client->result().end;
        }
        if (!timeline.ready) {
            const EvalContext context{ timeline, now(), false, m_settings.patience };
            // ready is the poll's time when the chain first resolves, not the time of the event it
            // resolved on.
            if (resolveChain(startChain, context).last) {
                timeline.ready = now();
                if (scenario) {
                    // The scenario starts at ready. The refresh right after lets the first
                    // judgement see the steps recorded so far.
                    m_scenarios.run(*scenario, m_settings.speed);
                    scenarioRan = true;
                }
                refresh();
            } else if (now() > limit || timeline.clientEnded) {
                stopped = "the case's start (" + chainText(startChain) + ") never came"
                    + (timeline.clientEnded ? " before the client's process ended (" + timeline.clientEnd + ")"
                                            : " within " + secondsText(limit))
                    + ": the client sent " + activityText(timeline, Ms(0), now());
                break;
            }
        }
        if (timeline.ready) {
            if (judgeAll(false)) {
                break;
            }
            // After ready the limit counts again from the ready time. With a limit of 5000 ms, a
            // case can run for nearly 10000 ms before the loop gives up.
            if (now() - *timeline.ready > limit) {
                break;
            }
        }
        if (client) {
            // One poll between passes: with a client, the run waits on its process instead of
            // sleeping.
            client->waitForEnd(kPoll);
        } else {
            std::this_thread::sleep_for(kPoll);
        }
    }

    if (scenarioRan) {
        m_scenarios.stop();
    }
    if (client) {
        timeline.endRequested = now();
        // Ends the client, giving it the grace to exit; the registrations left standing afterwards
        // show whether it unregistered.
        client->end(grace);
        if (!timeline.clientEnded) {
            // A client that was still running ends now, so its end time is taken here.
            timeline.clientEnded = now();
        }
        result.client = client->result();
        timeline.clientEnd = result.client->end;
        std::vector<std::string> standing;
        for (const TRegisteredClient &registration : m_device.clients()) {
            standing.push_back(registrationText(registration));
        }
        timeline.registrationsAtExit = standing;
    }
    // A last refresh takes in what the client's end produced, such as its final requests, before
    // the last judgement.
    refresh();
    result.stateAfter = stateJson(m_device);
    if (timeline.ready) {
        // Ending tells the evaluators that nothing more will come. Without ready, none was ever
        // judged, and all of them stay undecided.
        judgeAll(true);
    }
    result.duration = now();
    result.transcript = reader.transcriptJson(timeline);
    result.findings = reader.findingsJson();

    for (std::size_t i = 0; i < evaluators.size(); ++i) {
        const CaseExpectation &expected = m_case.expectations[i];
        const Judgement &judgement = judgements[i];
        ExpectationResult expectation;
        expectation.kind = expectationKindName(expected.kind);
        expectation.source = expected.source;
        expectation.decided = judgement.decided;
        expectation.verdict = judgement.decided ? judgement.verdict : Verdict::Inconclusive;
        // An undecided expectation is Inconclusive. Its reason is why the loop stopped, or a plain
        // note when the case simply ran out.
        expectation.reason = judgement.decided ? judgement.reason
            : stopped.empty()                  ? "not decided when the case ended"
                                               : stopped;
        expectation.expected = judgement.expected;
        expectation.seen = judgement.seen;
        expectation.nearMiss = judgement.nearMiss;
        for (const auto &figure : judgement.figures) {
            result.figures.push_back(figure);
        }
        result.expectations.push_back(std::move(expectation));
    }
    // Cancellation overrides every judgement made before it.
    if (m_cancelled) {
        result.verdict = Verdict::Error;
        result.reason = "the exam was cancelled";
        return result;
    }
    settleVerdict(result, timeline);
    // A case whose start never came is Inconclusive for that reason, unless settleVerdict found
    // its capability unused.
    if (!timeline.ready && result.verdict != Verdict::NotApplicable) {
        result.verdict = Verdict::Inconclusive;
        result.reason = stopped;
    }
    return result;
}

// The scenario that reproduces the case outside the exam: its setup as steps at its start, then
// its steps.
JsonValue caseReplayJson(const ExamCase &examCase, std::uint64_t randomStart)
{
    // Setup becomes steps in the order the run applies it: patients, state, faults, then the
    // case's own steps.
    JsonValue steps = JsonValue::array();
    for (const JsonValue &patient : examCase.setupPatients) {
        JsonValue step = JsonValue::object();
        step.add("do", JsonValue::string("addPatient")).add("patient", patient);
        steps.append(std::move(step));
    }
    if (examCase.setupState) {
        JsonValue step = JsonValue::object();
        step.add("do", JsonValue::string("setState")).add("state", JsonValue::string(*examCase.setupState));
        steps.append(std::move(step));
    }
    if (examCase.setupFaults.isArray()) {
        JsonValue step = JsonValue::object();
        step.add("do", JsonValue::string("addFaults")).add("rules", examCase.setupFaults);
        steps.append(std::move(step));
    }
    if (examCase.steps.isArray()) {
        for (std::size_t i = 0; i < examCase.steps.size(); ++i) {
            steps.append(examCase.steps.at(i));
        }
    }
    // A case with no setup and no steps has nothing to replay, so it gets null.
    if (steps.size() == 0) {
        return JsonValue::null();
    }
    JsonValue scenario = JsonValue::object();
    scenario.add("name", JsonValue::string("exam " + examCase.id)).add("steps", std::move(steps));
    JsonValue replay = JsonValue::object();
    replay.add("scenario", std::move(scenario))
        .add("randomStart", JsonValue::number(std::to_string(randomStart)))
        .add("command",
            JsonValue::string("kelvara-simd --start --scenario " + examCase.id + ".json --random-start "
                + std::to_string(randomStart)));
    return replay;
}

void settleVerdict(CaseResult &result, const CaseTimeline &timeline)
{
    const ExamCase &examCase = result.examCase;
    VerdictTally tally;
    // Starts true only when there are expectations, and stays true while each one ends
    // Informational.
    bool figuresOnly = !result.expectations.empty();
    for (std::size_t i = 0; i < result.expectations.size(); ++i) {
        const ExpectationResult &expectation = result.expectations[i];
        // An expectation's own level overrides the case's. The index check covers a result holding
        // more expectations than its case.
        const CaseLevel level = i < examCase.expectations.size() && examCase.expectations[i].level
            ? *examCase.expectations[i].level
            : examCase.level;
        Verdict verdict = expectation.verdict;
        // A fail at Should becomes NonStrict and a fail at Info becomes Informational; other
        // levels keep Fail. Other verdicts pass through unchanged.
        if (verdict == Verdict::Fail && level == CaseLevel::Should) {
            verdict = Verdict::NonStrict;
        } else if (verdict == Verdict::Fail && level == CaseLevel::Info) {
            verdict = Verdict::Informational;
        }
        figuresOnly = figuresOnly && verdict == Verdict::Informational;
        const std::string reason
            = expectation.reason.empty() ? std::string() : expectation.kind + ": " + expectation.reason;
        tally.add(verdict, reason);
        // nearMiss is the share of its deadline an expectation used: 0.87 gives "near miss:
        // request used 87 % of its deadline".
        if (verdict == Verdict::Pass && expectation.nearMiss) {
            result.warnings.push_back("near miss: " + expectation.kind + " used "
                + std::to_string(static_cast<int>(std::lround(*expectation.nearMiss * 100))) + " % of its deadline");
        }
    }
    result.verdict = tally.verdict();
    result.reason = tally.reason();
    // A passing case whose expectations all ended Informational, or whose level is Info, reports
    // Informational instead of Pass.
    if (result.verdict == Verdict::Pass && (figuresOnly || examCase.level == CaseLevel::Info)) {
        result.verdict = Verdict::Informational;
    }
    // A capability the client never used leaves the case nothing to judge, whatever its evaluators
    // made of the silence.
    const std::vector<std::string> types = capabilityTypes(examCase.capability);
    // Checked last, so it overrides every verdict but Error. The window runs from 0 to a year, so
    // any request of the capability's types during the case counts. With types PING and GETSTATE
    // and none sent, the reason ends "it sent no PING or GETSTATE during the case".
    if (!types.empty() && result.verdict != Verdict::Error
        && timeline.countRequests(types, Ms(0), Ms(std::chrono::hours(24 * 365))) == 0) {
        std::string names;
        for (const std::string &type : types) {
            names += (names.empty() ? "" : " or ") + type;
        }
        result.verdict = Verdict::NotApplicable;
        result.reason = std::string("the client does not use ") + capabilityName(examCase.capability) + ": it sent no "
            + names + " during the case";
    }
}

} // namespace kelvara::sim
