/*
 * Carries StepRuns out on a SimulatedDevice for the scenario engine. run picks the work from the
 * run's kind (generated arrival, state restore or the step itself), then from the step's action,
 * and calls the device. Every outcome goes to the device log under the step's label. A
 * std::exception thrown by an action is caught and logged, so the engine keeps going. state and
 * queues answer the engine's questions, and the small helpers format patients, numbers and
 * durations for log lines.
 */
#include "scenario/DeviceActions.h"

#include "device/SimulatedDevice.h"
#include "patients/PatientDateTime.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace kelvara::sim {

namespace {

// Joins the titles before the name, the first name and the surname with single spaces, skipping
// empty parts, and puts a title after the name behind a comma. For example, id 7, "MUDr.", "Eva",
// "Novakova", "Ph.D." and queue 2 give "patient 7 MUDr. Eva Novakova, Ph.D., queue 2".
std::string patientText(const TPacient &patient)
{
    std::string name;
    for (const std::string *part : { &patient.titulPred, &patient.jmeno, &patient.prijmeni }) {
        if (!part->empty()) {
            name += (name.empty() ? "" : " ") + *part;
        }
    }
    if (!patient.titulZa.empty()) {
        name += ", " + patient.titulZa;
    }
    return "patient " + std::to_string(patient.id) + " " + name + ", queue " + std::to_string(patient.frontaId);
}

std::string numberText(double value)
{
    char text[32];
    // %g keeps at most six significant digits and drops trailing zeros, so 12.5 prints "12.5" and
    // 30.0 prints "30".
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A duration in the largest unit that holds it whole, as scenarios write it.
std::string durationText(std::chrono::milliseconds duration)
{
    const std::int64_t ms = duration.count();
    // Units are tried from largest to smallest. 7200000 gives "2h", 90000 is not whole minutes and
    // gives "90s", and 1500 gives "1500ms". Zero is excluded so that it prints "0ms" rather than
    // "0h".
    for (const auto &[size, unit] : { std::pair{ 3600000, "h" }, { 60000, "m" }, { 1000, "s" } }) {
        if (ms != 0 && ms % size == 0) {
            return std::to_string(ms / size) + unit;
        }
    }
    return std::to_string(ms) + "ms";
}

} // namespace

DeviceActions::DeviceActions(SimulatedDevice &device)
    : m_device(device)
{
}

std::optional<OperatingState> DeviceActions::state()
{
    return m_device.state();
}

std::vector<std::int32_t> DeviceActions::queues()
{
    // A std::set removes queues that several clients share and iterates in ascending order.
    std::set<std::int32_t> queues;
    for (const TRegisteredClient &client : m_device.clients()) {
        queues.insert(client.queues.begin(), client.queues.end());
    }
    return { queues.begin(), queues.end() };
}

void DeviceActions::log(const StepRun &run, const std::string &text)
{
    m_device.LOG("Scenario step " + run.label + ": " + text);
}

void DeviceActions::addPatient(const StepRun &run, TPacient patient)
{
    // The log shows the patient as the device returns it, so values the device fills in, such as
    // the id, appear in the line.
    const AddedPatient added = m_device.addPatient(std::move(patient));
    log(run,
        std::string(run.kind == StepRun::Kind::Arrival ? "arrival" : "addPatient") + ": " + patientText(added.patient));
}

void DeviceActions::updatePatient(const StepRun &run)
{
    const ScenarioStep &step = *run.step;
    const std::vector<TPacient> patients = m_device.patients();
    std::optional<std::int32_t> id;
    // An Id choice is taken as given and checked below. First takes the earliest patient still
    // waiting. Last takes the final list entry whatever its state.
    switch (step.which.kind) {
    case PatientChoice::Kind::Id:
        id = step.which.id;
        break;
    case PatientChoice::Kind::First: {
        // The one waiting longest: the first in the list still in its queue.
        const auto waiting = std::find_if(patients.begin(), patients.end(),
            [](const TPacient &patient) { return patient.stav == TStavPacient::spFronta; });
        if (waiting != patients.end()) {
            id = waiting->id;
        }
        break;
    }
    case PatientChoice::Kind::Last:
        if (!patients.empty()) {
            id = patients.back().id;
        }
        break;
    }
    if (!id) {
        log(run, "updatePatient: no patient to change");
        return;
    }
    JsonValue changes = step.changes;
    // departureNow adds a departure time to a copy of the step's changes, so each run of a
    // repeated step stamps its own current time.
    if (step.departureNow) {
        changes.add("departure", JsonValue::string(patientDateText(currentDateTime())));
    }
    // Logged before the change, whose own lines (the change, each client told) follow it.
    const std::vector<TPacient>::const_iterator found
        = std::find_if(patients.begin(), patients.end(), [&](const TPacient &patient) { return patient.id == *id; });
    // The patient is looked up first, so a missing id gives one log line and the device is not
    // called.
    if (found == patients.end()) {
        log(run, "updatePatient: no patient " + std::to_string(*id));
        return;
    }
    log(run, "updatePatient: patient " + std::to_string(*id));
    try {
        // A false return from the device is also reported as a missing patient, and an exception
        // from the change is logged rather than passed on.
        if (!m_device.changePatient(*id, changes)) {
            log(run, "updatePatient: no patient " + std::to_string(*id));
        }
    } catch (const std::exception &error) {
        log(run, std::string("updatePatient failed: ") + error.what());
    }
}

void DeviceActions::removeFaults(const StepRun &run)
{
    const std::vector<std::string> &ids = run.step->ruleIds;
    // An empty id list means every rule, so the whole fault set is cleared.
    if (ids.empty()) {
        m_device.faults().clear();
        log(run, "removeFaults: every rule");
        return;
    }
    for (const std::string &id : ids) {
        // Ids are removed one by one, and an id that matched no rule is noted on its own line.
        log(run, "removeFaults: " + id + (m_device.faults().remove(id) ? "" : " (no such rule)"));
    }
}

void DeviceActions::run(const StepRun &run)
{
    const ScenarioStep &step = *run.step;
    // An arrival carries the patient that the engine generated, so the step's own patient member
    // plays no part.
    if (run.kind == StepRun::Kind::Arrival) {
        addPatient(run, *run.patient);
        return;
    }
    if (run.kind == StepRun::Kind::StateBack) {
        // The restore is logged even when the device is stopped, but the state is only set while
        // it runs.
        if (m_device.isStarted()) {
            m_device.setState(*run.stateBack);
        }
        log(run, "state back to " + std::string(stateText(*run.stateBack)));
        return;
    }
    try {
        switch (step.action) {
        case StepAction::AddPatient:
            // A patient generated by the engine takes precedence. Otherwise the step's JSON is
            // loaded, and a failure there ends up in the catch below.
            addPatient(
                run, run.patient ? *run.patient : [&] {
                    TPacient patient;
                    patient.LoadFromJSON(*step.patient);
                    return patient;
                }());
            break;
        case StepAction::Arrivals:
            // Only logged here: the engine sends each generated arrival as its own Arrival run.
            log(run, "arrivals: " + numberText(step.perHour) + " an hour for " + durationText(step.lasting));
            break;
        case StepAction::UpdatePatient:
            updatePatient(run);
            break;
        case StepAction::SetState:
            // A state change needs a running device, so a stopped one only gets a log line.
            if (!m_device.isStarted()) {
                log(run, "setState skipped: the device is stopped");
                break;
            }
            log(run, "setState " + std::string(stateText(step.state)));
            m_device.setState(step.state);
            break;
        case StepAction::Start:
            log(run, "start");
            m_device.start();
            break;
        case StepAction::Stop:
            log(run, "stop");
            m_device.stop();
            break;
        case StepAction::Restart:
            log(run, step.newId ? "restart with a new identifier" : "restart");
            m_device.restart(step.newId);
            break;
        case StepAction::AddFaults: {
            std::string ids;
            // The log lists the ids of the rules that the fault set reports as added.
            for (const FaultRule &rule : m_device.faults().add(step.rules)) {
                ids += (ids.empty() ? "" : ", ") + rule.id;
            }
            log(run, "addFaults: " + ids);
            break;
        }
        case StepAction::RemoveFaults:
            removeFaults(run);
            break;
        case StepAction::Mark:
            log(run, "mark: " + step.text);
            break;
        // Repeat and WaitForClient change nothing on the device: the engine handles their rounds
        // and holds.
        case StepAction::Repeat:
            log(run, "repeat " + std::to_string(step.count.value_or(1)) + " times");
            break;
        case StepAction::WaitForClient:
            log(run, "waitForClient");
            break;
        }
    } catch (const std::exception &error) {
        // The failure line names the action, so it reads like "setState failed: ..." under the
        // step's label.
        log(run, std::string(stepActionName(step.action)) + " failed: " + error.what());
    }
}

} // namespace kelvara::sim
