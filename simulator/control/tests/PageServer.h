#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace kelvara::sim {

// A web site of its own on 127.0.0.1, for a browser to load: one page at "/", and "/done?REPORT",
// where the page says that it has finished and what it saw.
//
// Thread contract: make, use and destroy it on one thread; it serves on threads of its own.
class PageServer
{
public:
    // Serves `page` (HTML) on a port that the system picks.
    explicit PageServer(std::string page);
    ~PageServer();

    PageServer(const PageServer &) = delete;
    PageServer &operator=(const PageServer &) = delete;

    std::uint16_t port() const { return m_port; }

    // The page's report, as the query carried it, once it has come; nothing when it has not come
    // within `limit`.
    std::optional<std::string> waitForReport(std::chrono::milliseconds limit);

private:
    std::unique_ptr<httplib::Server> m_server;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_reported;
    std::optional<std::string> m_report;
};

} // namespace kelvara::sim
