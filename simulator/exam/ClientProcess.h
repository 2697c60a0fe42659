#pragma once

#include "exam/CaseResult.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryFile>

#include <chrono>
#include <memory>
#include <string>

namespace kelvara::sim {

// The client under test as a process the exam starts for a case: its command through the system's
// shell, the device's address in its environment, its output and error kept in a file (so that a
// client that writes much never blocks on a full pipe), its end asked for with SIGTERM, a grace
// time, then a kill.
//
// Thread contract: made, used and destroyed on one thread that Qt knows as such (a QThread), since
// QProcess belongs to the thread that made it; it needs no event loop, only the waits below.
class ClientProcess
{
public:
    ClientProcess(std::string command, const QProcessEnvironment &environment);
    ~ClientProcess();

    ClientProcess(const ClientProcess &) = delete;
    ClientProcess &operator=(const ClientProcess &) = delete;

    // False with the reason in result().end when it could not start.
    bool start();
    // Waits up to `time` for the process to end; true when it has ended.
    bool waitForEnd(std::chrono::milliseconds time);
    bool ended();
    // Asks it to end (SIGTERM; on Windows, the kill), waits up to `grace`, then kills it. Gives
    // whether it ended within the grace time.
    bool end(std::chrono::milliseconds grace);
    // Its command, output, exit code and how it ended.
    ClientRunResult result();

private:
    void noteEnd();
    // SIGTERM, or with `kill` SIGKILL, to the client's process group.
    void signal(bool kill);

    ClientRunResult m_result;
    QTemporaryFile m_output;
    QProcess m_process;
    bool m_started = false;
    bool m_endNoted = false;
    bool m_killed = false;
    bool m_asked = false;
};

} // namespace kelvara::sim
