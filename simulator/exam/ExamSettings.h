#pragma once

#include "exam/CaseResult.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvara::sim {

// How an exam runs: how it reaches the client, and how fast.
struct ExamSettings {
    // The profile the cases were chosen by ("smoke", "full"; empty: chosen otherwise), for the report.
    std::string profile;
    AttachMode mode = AttachMode::Launch;
    // Launch: the command line of the client under test, run through the system's shell.
    std::string clientCommand;
    // Wait: how long the exam waits for a client to register before the first case (real time).
    std::chrono::milliseconds waitTimeout{ 60000 };
    // Times the cases give on the client are multiplied by this (a slow machine or client: 2, 3).
    double patience = 1.0;
    // How many times faster than real time the device's own waits (the cases' steps) pass.
    double speed = 1.0;
    // A non-strict case counts as failed.
    bool strict = false;
    // Launch: how long the client has to end after SIGTERM before it is killed.
    std::chrono::milliseconds grace{ 3000 };
    // Where the cases' scenarios start their random numbers; given in each case's replay.
    std::uint64_t randomStart = 1;
};

} // namespace kelvara::sim
