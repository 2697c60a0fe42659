/*
 * Runs a callback on a new thread that has joined a network namespace, then hands any exception
 * from that thread back to the caller once the thread has been joined.
 */
#include "NetworkNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

namespace kelvara::testing {

void runInNetworkNamespace(const std::string &path, const std::function<void()> &work)
{
    std::exception_ptr failure;
    std::thread thread([&] {
        try {
            const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (descriptor < 0) {
                throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
            }
            // A network namespace is a thread's own: the other threads of the process stay put.
            const int joined = ::setns(descriptor, CLONE_NEWNET);
            // errno is saved before close, which may overwrite it.
            const int error = errno;
            ::close(descriptor);
            if (joined != 0) {
                throw std::runtime_error("cannot join the network namespace " + path + ": " + std::strerror(error));
            }
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // The join has to come first: the thread writes failure, and the references it captured must
    // outlive it.
    thread.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace kelvara::testing
