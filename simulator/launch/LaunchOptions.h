#pragma once

#include "device/DeviceSettings.h"
#include "protocol/OperatingState.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::sim {

// The client exam asked for on the command line (docs/exam.md).
struct ExamLaunch {
    std::string profile; // "smoke", "full", or "all"
    std::optional<std::string> client; // --exam-client: the command the exam launches per case
    std::optional<std::chrono::milliseconds> wait; // --exam-wait: how long it waits for a client
    std::vector<std::string> cases; // --exam-cases: ids, groups or wildcards
    std::vector<std::string> skip; // --exam-skip
    std::optional<std::string> reportDir; // --exam-report
    bool list = false; // --exam-list: list the chosen cases and end
    double patience = 1.0; // --patience
};

// What the simulator was asked to do on its command line. Without options it opens the window,
// stopped, on the device's fixed ports, as it always did; every option only adds.
struct LaunchOptions {
    bool headless = false;
    bool start = false;
    DeviceSettings device;
    // The state set right after the start ("normal", "break" or "off"); only with `start`.
    std::optional<OperatingState> state;
    // A patient list to load before anything binds.
    std::optional<std::string> patientsFile;
    // The control API's port on 127.0.0.1 (0: one that the system picks); none: no control API.
    std::optional<std::uint16_t> controlPort;
    // The token that every control API request must carry; none: no token asked for. Never printed.
    std::optional<std::string> controlToken;
    // The IPv4 address the control API binds; 127.0.0.1 unless given. One outside 127.0.0.0/8 is
    // taken only with a token, which then is what keeps other callers out.
    std::string controlAddress = "127.0.0.1";
    // Where the log also goes, one entry a line with its time; none: standard output when headless,
    // nowhere but the window otherwise.
    std::optional<std::string> logFile;
    // Fault injection rules to load before anything binds.
    std::optional<std::string> faultsFile;
    // Where the conformance report is written when the run ends.
    std::optional<std::string> reportFile;
    // The run ends with kExitNotConforming when the report holds an error.
    bool strict = false;
    // A scenario to run from the start: a stock scenario's name or a file.
    std::optional<std::string> scenario;
    // How many times faster than real time the scenario's times pass.
    double speed = 1.0;
    // The scenario holds before its first step until a client registers, at most this long (real
    // time); none: it starts at once.
    std::optional<std::chrono::milliseconds> waitForClient;
    // Examine a client instead of serving until a stop signal; none: no exam.
    std::optional<ExamLaunch> exam;
};

} // namespace kelvara::sim
