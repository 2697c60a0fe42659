#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelvara::sim {

// A program started in a network namespace (a path under /run/netns), its standard streams on
// /dev/null. Stopped with SIGTERM, then SIGKILL after a while, when stopped or destroyed; killed
// when the thread that started it ends.
class NamespaceProcess
{
public:
    NamespaceProcess(const std::string &namespacePath, const std::vector<std::string> &arguments);
    ~NamespaceProcess();

    NamespaceProcess(const NamespaceProcess &) = delete;
    NamespaceProcess &operator=(const NamespaceProcess &) = delete;

    pid_t pid() const { return m_pid; }
    // When the process was started (just before fork()).
    std::chrono::steady_clock::time_point started() const { return m_started; }
    // Whether it still runs.
    bool running();
    // SIGTERM, and SIGKILL when it has not ended within `limit`; whether it ended on the SIGTERM.
    bool stop(std::chrono::milliseconds limit = std::chrono::seconds(3));

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    std::chrono::steady_clock::time_point m_started;
};

} // namespace kelvara::sim
