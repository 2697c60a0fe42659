#include "control/ControlServer.h"

#include "control/GrowingThreadPool.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

// Requests served at once. A log request may wait up to half a minute for its first entry, so a few
// waiting tests leave room for the others.
constexpr std::size_t kServerThreads = 16;

std::optional<std::string> parameter(const httplib::Request &request, const char *name)
{
    if (!request.has_param(name)) {
        return std::nullopt;
    }
    return request.get_param_value(name);
}

// The library's own options let a second server bind the same port on Linux (port reuse), so that
// two simulators would share one control port; ours refuse it as the device's TCP server does.
void socketOptions(socket_t socket)
{
    int yes = 1;
#ifdef _WIN32
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char *>(&yes), sizeof(yes));
#else
    // Only lets a restart bind over connections it just closed (TIME_WAIT).
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
}

void send(httplib::Response &response, const ApiReply &reply)
{
    response.status = reply.status;
    response.set_content(reply.body, "application/json; charset=utf-8");
}

std::vector<std::string> headerValues(const httplib::Request &request, const char *name)
{
    std::vector<std::string> values;
    const auto [first, last] = request.headers.equal_range(name);
    for (auto header = first; header != last; ++header) {
        values.push_back(header->second);
    }
    return values;
}

RequestHeaders guardedHeaders(const httplib::Request &request)
{
    RequestHeaders headers;
    headers.host = headerValues(request, "Host");
    headers.origin = headerValues(request, "Origin");
    headers.fetchSite = headerValues(request, "Sec-Fetch-Site");
    headers.authorization = headerValues(request, "Authorization");
    headers.contentType = headerValues(request, "Content-Type");
    const std::string length = request.get_header_value("Content-Length");
    headers.hasBody = request.has_header("Transfer-Encoding") || length.find_first_not_of('0') != std::string::npos;
    return headers;
}

} // namespace

ControlServer::ControlServer(SimulatedDevice &device, std::optional<std::string> token, ScenarioRunner *scenarios)
    : m_api(device, scenarios)
    , m_token(std::move(token))
    , m_server(std::make_unique<httplib::Server>())
{
    m_server->new_task_queue = [] { return new GrowingThreadPool(kServerThreads); };
    m_server->set_payload_max_length(kMaxBodyBytes);
    m_server->set_socket_options(socketOptions);
    // A request per connection, come and read within a second: an idle connection, one kept for a
    // next request, or a client that stalls mid-request would otherwise hold a stop for the
    // library's default of five seconds.
    m_server->set_keep_alive_max_count(1);
    m_server->set_keep_alive_timeout(1);
    m_server->set_read_timeout(std::chrono::seconds(1));
    addRoutes();
}

ControlServer::~ControlServer()
{
    if (m_thread.joinable()) {
        m_api.endWaits();
        m_server->stop();
        m_thread.join();
    }
}

void ControlServer::addRoutes()
{
    using Handler = std::function<ApiReply(const httplib::Request &)>;
    // Path, then method: a known path answers its other methods with 405.
    const std::map<std::string, std::map<std::string, Handler>> routes = {
        { "/device", { { "GET", [this](const httplib::Request &) { return m_api.device(); } } } },
        { "/device/start", { { "POST", [this](const httplib::Request &) { return m_api.start(); } } } },
        { "/device/stop", { { "POST", [this](const httplib::Request &) { return m_api.stop(); } } } },
        { "/device/state", { { "PUT", [this](const httplib::Request &r) { return m_api.setState(r.body); } } } },
        { "/patients",
            { { "GET", [this](const httplib::Request &) { return m_api.patients(); } },
                { "POST", [this](const httplib::Request &r) { return m_api.addPatient(r.body); } } } },
        { "/clients",
            { { "GET", [this](const httplib::Request &) { return m_api.clients(); } },
                { "DELETE", [this](const httplib::Request &) { return m_api.clearClients(); } } } },
        { "/log",
            { { "GET",
                  [this](const httplib::Request &r) {
                      return m_api.log(parameter(r, "after"), parameter(r, "wait"), parameter(r, "limit"));
                  } },
                { "DELETE", [this](const httplib::Request &) { return m_api.clearLog(); } } } },
        { "/faults",
            { { "GET", [this](const httplib::Request &) { return m_api.faults(); } },
                { "POST", [this](const httplib::Request &r) { return m_api.addFaults(r.body); } },
                { "DELETE", [this](const httplib::Request &) { return m_api.clearFaults(); } } } },
        { R"(/faults/([A-Za-z0-9_.\-]+))",
            { { "DELETE", [this](const httplib::Request &r) { return m_api.removeFault(r.matches[1].str()); } } } },
        { "/conformance",
            { { "GET", [this](const httplib::Request &) { return m_api.conformance(); } },
                { "DELETE", [this](const httplib::Request &) { return m_api.clearConformance(); } } } },
        { "/reset", { { "POST", [this](const httplib::Request &) { return m_api.reset(); } } } },
        { "/patients/reset", { { "POST", [this](const httplib::Request &) { return m_api.resetPatients(); } } } },
        { R"(/patients/([0-9]+))",
            { { "PATCH",
                  [this](const httplib::Request &r) { return m_api.changePatient(r.matches[1].str(), r.body); } },
                { "DELETE", [this](const httplib::Request &r) { return m_api.removePatient(r.matches[1].str()); } } } },
        { "/transcripts",
            { { "GET", [this](const httplib::Request &r) { return m_api.transcripts(parameter(r, "after")); } },
                { "DELETE", [this](const httplib::Request &) { return m_api.clearTranscripts(); } } } },
        { R"(/transcripts/([0-9.]+))",
            { { "GET",
                [this](const httplib::Request &r) {
                    return m_api.transcript(r.matches[1].str(), parameter(r, "after"));
                } } } },
        { "/device/restart", { { "POST", [this](const httplib::Request &r) { return m_api.restart(r.body); } } } },
        { "/scenario",
            { { "GET", [this](const httplib::Request &) { return m_api.scenario(); } },
                { "POST", [this](const httplib::Request &r) { return m_api.startScenario(r.body); } },
                { "DELETE", [this](const httplib::Request &) { return m_api.stopScenario(); } } } },
        { "/scenario/pause", { { "POST", [this](const httplib::Request &) { return m_api.pauseScenario(); } } } },
        { "/scenario/resume", { { "POST", [this](const httplib::Request &) { return m_api.resumeScenario(); } } } },
    };
    std::vector<std::pair<std::regex, httplib::Server::Handler>> servers;
    for (const auto &[path, methods] : routes) {
        const auto serve = [methods = methods](const httplib::Request &request, httplib::Response &response) {
            const auto handler = methods.find(request.method);
            if (handler == methods.end()) {
                std::string allowed;
                for (const auto &[method, unused] : methods) {
                    allowed += (allowed.empty() ? "" : ", ") + method;
                }
                response.set_header("Allow", allowed);
                send(response,
                    ControlApi::error(
                        405, request.method + " is not served on " + request.path + " (" + allowed + ")"));
                return;
            }
            send(response, handler->second(request));
        };
        m_server->Get(path, serve);
        m_server->Post(path, serve);
        m_server->Put(path, serve);
        m_server->Delete(path, serve);
        m_server->Patch(path, serve);
        m_server->Options(path, serve);
        servers.emplace_back(std::regex(path), serve);
    }
    // Refusals come first, before the body is read. The server refuses a POST or PUT without a body
    // length before routing it, but "curl -X POST" sends none: such a request is routed here with
    // an empty body.
    m_server->set_pre_routing_handler([this, servers](const httplib::Request &request, httplib::Response &response) {
        if (const auto refusal = m_guard->check(guardedHeaders(request))) {
            if (refusal->reason == RefusalReason::Token) {
                response.set_header("WWW-Authenticate", "Bearer");
            }
            send(response, m_api.refuse(*refusal, request.remote_addr));
            return httplib::Server::HandlerResponse::Handled;
        }
        const bool bodiless = !request.has_header("Content-Length") && !request.has_header("Transfer-Encoding");
        const bool takesABody = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
        if (!bodiless || !takesABody) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        const auto route = std::find_if(servers.begin(), servers.end(),
            [&](const auto &server) { return std::regex_match(request.path, server.first); });
        if (route == servers.end()) {
            send(response, ControlApi::error(404, "no such path: " + request.path));
        } else {
            route->second(request, response);
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    m_server->set_error_handler([](const httplib::Request &request, httplib::Response &response) {
        // Only errors that no route answered: the routes set their own bodies.
        if (!response.body.empty()) {
            return;
        }
        switch (response.status) {
        case 404:
            send(response, ControlApi::error(404, "no such path: " + request.path));
            break;
        case 413:
            send(response, ControlApi::error(413, "the body is larger than 1 MiB"));
            break;
        default:
            send(response, ControlApi::error(response.status, "the request cannot be served"));
            break;
        }
    });
    m_server->set_exception_handler(
        [](const httplib::Request &, httplib::Response &response, std::exception_ptr error) {
            std::string message = "the request failed";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &failure) {
                message = failure.what();
            } catch (...) {
            }
            send(response, ControlApi::error(500, message));
        });
}

void ControlServer::start(std::uint16_t port, const std::string &address)
{
    const int bound
        = port == 0 ? m_server->bind_to_any_port(address) : (m_server->bind_to_port(address, port) ? port : -1);
    if (bound <= 0) {
        throw std::runtime_error("The control port " + std::to_string(port) + " on " + address + " cannot be opened");
    }
    m_port = static_cast<std::uint16_t>(bound);
    m_guard.emplace(m_port, m_token, address.starts_with("127.") ? HostRule::OwnAuthority : HostRule::AnyName);
    m_thread = std::thread([this] {
        m_server->listen_after_bind();
        m_listenEnded = true;
    });
    // A stop before the server runs would be lost, and the destructor would wait for ever.
    while (!m_server->is_running() && !m_listenEnded) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace kelvara::sim
