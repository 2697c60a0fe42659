/*
 * Starts a program inside a network namespace by forking, joining the namespace in the child with
 * setns and then exec'ing, and tracks the child until it is reaped. running() polls with waitpid
 * without blocking, and stop() and the destructor build on it, so the child is reaped at most
 * once.
 */
#include "NamespaceProcess.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace kelvara::sim {

NamespaceProcess::NamespaceProcess(const std::string &namespacePath, const std::vector<std::string> &arguments)
{
    // Everything the child needs is made before fork(): after it only system calls run.
    const int ns = ::open(namespacePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) {
        throw std::runtime_error("cannot open " + namespacePath + ": " + std::strerror(errno));
    }
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    std::vector<char *> argv;
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    m_started = std::chrono::steady_clock::now();
    m_pid = ::fork();
    if (m_pid == 0) {
        // Ends with the thread that started it, should the benchmark be killed outright.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The child exits with 126 when it cannot enter the namespace or point its streams at
        // /dev/null, and with 127 when execv fails.
        if (::setns(ns, CLONE_NEWNET) != 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) {
            ::_exit(126);
        }
        ::setpgid(0, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // errno is saved before close() can change it.
    const int forkError = errno;
    ::close(ns);
    ::close(null);
    if (m_pid < 0) {
        throw std::runtime_error(std::string("cannot fork: ") + std::strerror(forkError));
    }
}

NamespaceProcess::~NamespaceProcess()
{
    stop();
}

bool NamespaceProcess::running()
{
    if (!m_reaped && m_pid > 0) {
        int status = 0;
        // Once reaped, m_reaped stays true, so waitpid is not called again for a pid the system
        // may have reused.
        m_reaped = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
    }
    return !m_reaped;
}

bool NamespaceProcess::stop(std::chrono::milliseconds limit)
{
    if (!running()) {
        return true;
    }
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 5 ms until the child is reaped or the deadline passes; past it, SIGKILL and a
    // blocking waitpid end it and false is returned.
    while (running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!running()) {
        return true;
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_reaped = true;
    return false;
}

} // namespace kelvara::sim
