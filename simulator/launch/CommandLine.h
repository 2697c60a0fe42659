#pragma once

#include "launch/LaunchOptions.h"

#include <QString>
#include <QStringList>

namespace kelvara::sim {

// The simulator's command line, read with QCommandLineParser.
struct CommandLine {
    enum class Action {
        Run, // `options` hold what to do
        ShowHelp, // print `text` on standard output and end with code 0
        ShowVersion, // the same
        Fail, // print `text`, one line, on standard error and end with code 2
    };
    Action action = Action::Run;
    QString text;
    LaunchOptions options;
};

// Reads `arguments`, the program's name first, before any application object exists, so that a
// fault is reported whether or not a display is there. The toolkit's own window options (such as
// -platform or -style) are let through for the window to take. Checks every value (ports 0 to
// 65535, an IPv4 address, an identifier of 1 to 32 of A-Z and 0-9, a state, --state only with
// --start) but reads no file.
CommandLine ParseCommandLine(const QStringList &arguments);

// The arguments as the program got them.
QStringList ProgramArguments(int argc, char *argv[]);

// The program's version, as --version prints it.
QString ProgramVersion();

} // namespace kelvara::sim
