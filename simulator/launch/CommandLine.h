#pragma once

#include "launch/LaunchOptions.h"

#include <QProcessEnvironment>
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

// The environment variable that gives the control API's token, as --control-token does but out of
// the process list; the option wins when both are given, and an empty value counts as none.
inline constexpr const char *kControlTokenVariable = "KELVARA_CONTROL_TOKEN";

// Reads `arguments`, the program's name first, before any application object exists, so that a
// fault is reported whether or not a display is there, and kControlTokenVariable of `environment`.
// The toolkit's own window options (such as -platform or -style) are let through for the window to
// take. Checks every value (ports 0 to 65535, an IPv4 address, an identifier of 1 to 32 of A-Z and
// 0-9, a state, --state only with --start, a token of visible ASCII only with --control-port, a
// control address only with --control-port and, outside 127.0.0.0/8, only with a token) but
// reads no file. A token is never part of a message.
CommandLine parseCommandLine(
    const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// The arguments as the program got them.
QStringList programArguments(int argc, char *argv[]);

// The program's version, as --version prints it.
QString programVersion();

} // namespace kelvara::sim
