#pragma once

#include "launch/Launch.h"

class QCoreApplication;

namespace kelvara::sim {

// The exam run of the headless program (--exam, --exam-list): lists the chosen cases, or starts
// the device, runs the exam on it with the client launched or awaited, prints each case's verdict
// and the summary (its last line "N passed, N failed, N skipped"), writes the JSON report when
// asked to, and gives the exam's exit code (exam/ExamReport.h). SIGINT or SIGTERM cancels it.
int runExamProgram(QCoreApplication &application, PreparedLaunch &launch);

} // namespace kelvara::sim
