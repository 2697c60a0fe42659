/*
 * Serves one fixed HTML page on a loopback port that the system picks, then waits for that page's
 * report on /done. The constructor registers both routes, binds, runs the server on m_thread and
 * waits until it runs. The /done handler stores the decoded query under m_mutex and wakes
 * waitForReport().
 */
#include "control/tests/PageServer.h"

#include <httplib.h>

#include <stdexcept>

namespace kelvara::sim {

PageServer::PageServer(std::string page)
    : m_server(std::make_unique<httplib::Server>())
{
    m_server->Get("/", [page = std::move(page)](const httplib::Request &, httplib::Response &response) {
        response.set_content(page, "text/html; charset=utf-8");
    });
    m_server->Get("/done", [this](const httplib::Request &request, httplib::Response &response) {
        const std::size_t query = request.target.find('?');
        {
            const std::lock_guard lock(m_mutex);
            // Text after the first '?' is URL-decoded with '+' kept as it is; with no '?' the
            // report is empty text, which still counts as having come.
            m_report = httplib::detail::decode_url(
                query == std::string::npos ? std::string() : request.target.substr(query + 1), false);
        }
        m_reported.notify_all();
        response.set_content("", "text/plain");
    });
    const int port = m_server->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        throw std::runtime_error("the page server cannot bind a port on 127.0.0.1");
    }
    m_port = static_cast<std::uint16_t>(port);
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // A stop before the server runs would be lost, and the destructor would wait for ever.
    for (int i = 0; i < 10000 && !m_server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

PageServer::~PageServer()
{
    m_server->stop();
    m_thread.join();
}

std::optional<std::string> PageServer::waitForReport(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    // The predicate also catches a report that came before the wait began.
    m_reported.wait_for(lock, limit, [this] { return m_report.has_value(); });
    return m_report;
}

} // namespace kelvara::sim
