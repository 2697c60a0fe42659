#pragma once

#include "launch/Launch.h"

#include <cstdio>
#include <exception>

namespace kelvara::sim {

// What both programs do first: hold the allocator to its arenas, raise the descriptor limit (the TCP
// server sizes its connection limit from it), name the application (the error box's caption, the
// version) and read the command line with its files, before anything binds.
PreparedLaunch startProgram(int argc, char *argv[]);

// Says what a launch that ends before anything binds has to say: help or version on standard
// output, a fault on standard error (one line). Gives the launch's exit code.
int printLaunchEnd(const PreparedLaunch &launch);

// Runs a prepared launch in its mode. A launch that failed to serve leaves none of its files
// behind; an exception that the run did not handle ends it with one line and kExitCannotServe
// instead of an abort.
template <typename Run> int runGuarded(PreparedLaunch &launch, Run &&run)
{
    int code = kExitCannotServe;
    try {
        code = run();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "KelvaraSimulator: %s\n", error.what());
        launch.failedToServe = true;
    }
    if (launch.failedToServe) {
        discardCreatedFiles(launch);
    }
    return code;
}

} // namespace kelvara::sim
