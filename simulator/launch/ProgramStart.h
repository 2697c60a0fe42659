#pragma once

#include "launch/Launch.h"

namespace kelvara::sim {

// What both programs do first: hold the allocator to its arenas, raise the descriptor limit (the TCP
// server sizes its connection limit from it), name the application (the error box's caption, the
// version) and read the command line with its files, before anything binds.
PreparedLaunch startProgram(int argc, char *argv[]);

// Says what a launch that ends before anything binds has to say: help or version on standard
// output, a fault on standard error (one line). Gives the launch's exit code.
int printLaunchEnd(const PreparedLaunch &launch);

} // namespace kelvara::sim
