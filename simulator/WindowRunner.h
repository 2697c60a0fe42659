#pragma once

#include "launch/Launch.h"

class QApplication;

namespace kelvara::sim {

// Runs the simulator in its window until the window closes: a device session made from the options
// (patients loaded, the log also written to the --log file, the control API) and the window that
// shows the session's device, then a start as after a click on Start (a failing start shows its
// error box, as the click does). A control port that cannot be bound shows the error and ends the
// run with kExitCannotServe. When the window closes the session stops everything in its order and
// writes the report.
int runWindow(QApplication &application, PreparedLaunch &launch);

} // namespace kelvara::sim
