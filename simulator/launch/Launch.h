#pragma once

#include "faults/FaultRule.h"
#include "launch/LaunchOptions.h"
#include "patients/Pacient.h"
#include "scenario/Scenario.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::sim {

// The exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitCannotServe = 1; // a port that cannot be bound
inline constexpr int kExitOutputLost = 1; // the log or the report could not be written (said on stderr)
inline constexpr int kExitNoDisplay = 1; // a window asked for where no display can be opened
inline constexpr int kExitUsage = 2; // wrong options or values, a file that cannot be used
inline constexpr int kExitNotConforming = 3; // --strict, and the conformance report holds an error

// The command line read and its files checked, before anything binds.
struct PreparedLaunch {
    // Set when the program ends here: with kExitOk after help or version (`message` for standard
    // output), with kExitUsage after a fault (`message`, one line, for standard error).
    std::optional<int> exitCode;
    QString message;
    LaunchOptions options;
    std::vector<TPacient> patients;
    std::vector<FaultRule> faults;
    std::optional<Scenario> scenario;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> logFile{ nullptr, &std::fclose };
    // Opened at launch, so that a report that could not be written fails the launch, not the end of
    // the run; written when the run ends.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> reportFile{ nullptr, &std::fclose };
    // The output files that the launch made (those that did not exist before it), for
    // discardCreatedFiles().
    std::vector<std::string> createdFiles;
    // Set by the run when the launch failed after all (a port that cannot be bound): the program then
    // discards the files that the launch made.
    bool failedToServe = false;
};

// Reads the command line and every file it names. Nothing is made unless all of it can be used: the
// log and report files are opened last, and a fault leaves none of them behind (and an existing one
// as it was).
PreparedLaunch prepareLaunch(const QStringList &arguments);

// A launch that fails after it was prepared (a port that cannot be bound) leaves nothing behind:
// closes the output files and removes those that the launch made. Called once the run is over and
// its streams are closed.
void discardCreatedFiles(PreparedLaunch &launch);

} // namespace kelvara::sim
