#pragma once

#include "launch/Launch.h"

class QCoreApplication;

namespace kelvara::sim {

// Runs the device without a window until SIGINT or SIGTERM: the log goes to standard output (or the
// --log file), the bound ports are printed on standard output ("TCP port: 40123") whenever the
// device starts, and the control port once it serves. A port that cannot be bound ends the run
// with one line on standard error and kExitCannotServe. A stop signal stops both servers (every
// connection closed, every thread joined) and ends the run: the conformance report is written when
// asked to, and the exit code is kExitOk, or kExitNotConforming with --strict when it holds an error.
int runHeadless(QCoreApplication &application, PreparedLaunch &launch);

} // namespace kelvara::sim
