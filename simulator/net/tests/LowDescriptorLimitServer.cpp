// A started request service in a process whose descriptor limit is low, for DescriptorLimitTest.
//
// Lowers its own soft and hard limit on open descriptors to the number given as its argument, starts
// the service on 127.0.0.1 (a port the system picks) with the default connection limit, writes
// "port N" and then serves commands, one a line, on its standard input:
//   "open"  -> "open N max M": connections being served, and the server's maximum
//   "probe" -> "probe ok", or "probe failed: ..."; starts a thread of the Qt kind (which needs new
//              descriptors for its event loop and ends the process when it gets none) and makes a
//              pipe, as the window does while it runs
//   "quit"  -> stops the server and ends the process with status 0
// Connection threads wait for the main thread to take each log line, as in the window.

#include "net/ConnectionSession.h"
#include "net/MainThreadHandoff.h"
#include "net/TcpServer.h"
#include "patients/PatientRegister.h"
#include "requests/ClientRegistry.h"
#include "requests/DeviceState.h"
#include "requests/RequestTypes.h"

#include <QCoreApplication>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

using namespace kelvara;
using namespace kelvara::sim;

namespace {

std::string probe()
{
    QThread thread;
    thread.start(); // runs an event loop of its own
    thread.quit();
    if (!thread.wait(10000)) {
        return "probe failed: the thread did not end";
    }
    int fds[2];
    if (pipe(fds) != 0) {
        return std::string("probe failed: no pipe: ") + std::strerror(errno);
    }
    close(fds[0]);
    close(fds[1]);
    return "probe ok";
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " DESCRIPTOR_LIMIT\n";
        return 2;
    }
    const rlim_t wanted = std::strtoul(argv[1], nullptr, 10);
    const rlimit limit{ wanted, wanted };
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::cerr << "cannot lower the descriptor limit: " << std::strerror(errno) << "\n";
        return 2;
    }

    // The toolkit's application object, as in the program; the main thread serves the hand-off itself,
    // so that every wait between threads here is the project's own.
    QCoreApplication application(argc, argv);
    MainThreadHandoff handoff([] {});
    ClientRegistry registry;
    DeviceState state;
    state.set(OperatingState::Normal);
    const auto log = [&](const std::string &) { handoff.runAndWait([] {}); };
    PatientRegister patients;
    RequestService service = makeRequestService({ .registry = registry,
        .state = state,
        .patients = patients,
        .log = log,
        .pushPatientUpdate = {},
        .observer = {} });
    ConnectionSession session(service, nullptr, {}, log);
    TcpServer server(
        "127.0.0.1", 0, [&](TcpConnection &connection) { session.serveConnection(connection); }, handoff);
    server.start();
    std::cout << "port " << server.port() << std::endl;

    std::atomic<int> status = -1; // set when the process is to end
    std::thread commands([&] {
        std::string command;
        while (std::getline(std::cin, command) && command != "quit") {
            std::string answer = "unknown command";
            handoff.runAndWait([&] {
                if (command == "open") {
                    answer = "open " + std::to_string(server.openConnections()) + " max "
                        + std::to_string(server.maxConnections());
                } else if (command == "probe") {
                    answer = probe();
                }
            });
            std::cout << answer << std::endl;
        }
        status = command == "quit" ? 0 : 1; // 1: standard input closed, the test has gone
        handoff.notify();
    });
    handoff.drainUntil([&] { return status >= 0; });
    commands.join();
    server.stop();
    return status;
}
