#pragma once

#include "control/ControlApi.h"
#include "control/RequestGuard.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace kelvara::sim {

// The control API over HTTP/1.1 on 127.0.0.1 (or an address given to start), with JSON bodies:
//   GET /device, POST /device/start, POST /device/stop, PUT /device/state, GET /patients,
//   POST /patients, GET /clients, GET /log?after=SEQ&wait=MS&limit=N, GET /faults, POST /faults,
//   DELETE /faults, DELETE /faults/{id}, GET /conformance, POST /device/restart, GET /scenario,
//   POST /scenario, DELETE /scenario, POST /scenario/pause, POST /scenario/resume; between tests:
//   POST /reset, DELETE /clients, DELETE /conformance, DELETE /log, POST /patients/reset,
//   PATCH /patients/{id}, DELETE /patients/{id}, GET /transcripts, GET /transcripts/{address},
//   DELETE /transcripts
// An unknown path is answered with 404, a known path with another method with 405, a body over
// 1 MiB with 413, a malformed one with 400; every error body is {"error":"..."}. Before any route,
// RequestGuard refuses what a web page could send (403, or 415 for a body not declared as JSON)
// and, with a token, every request without it (401).
//
// Thread contract: make, start and destroy it on one thread; requests are served on the server's
// own threads.
class ControlServer
{
public:
    // The largest request body taken.
    static constexpr std::size_t kMaxBodyBytes = std::size_t{ 1 } << 20;

    // With `token`, every request must carry "Authorization: Bearer TOKEN".
    // With `scenarios`, the scenario routes run scenarios there.
    explicit ControlServer(
        SimulatedDevice &device, std::optional<std::string> token = std::nullopt, ScenarioRunner *scenarios = nullptr);
    // Stops serving: the listening socket closes, requests under way end, the threads are joined.
    ~ControlServer();

    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

    // Binds `address`:`port` (0: a port that the system picks) and serves. Raises std::runtime_error
    // naming the address and port when they cannot be bound. On an address outside 127.0.0.0/8 the
    // Host header may name any server (HostRule::AnyName): callers there reach the API by names and
    // forwarded ports that it cannot know, and the token, which the command line asks for with
    // such an address, keeps web pages out instead.
    void start(std::uint16_t port, const std::string &address = "127.0.0.1");

    // The bound port while serving.
    std::uint16_t port() const { return m_port; }

private:
    void addRoutes();

    ControlApi m_api;
    std::optional<std::string> m_token;
    // Made once the port is bound, before the first request: it knows the API's own authority.
    std::optional<RequestGuard> m_guard;
    std::unique_ptr<httplib::Server> m_server;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_listenEnded = false;
};

} // namespace kelvara::sim
