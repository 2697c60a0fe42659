#include "control/ControlRoutes.h"

#include <algorithm>

namespace kelvara::sim {

namespace {

constexpr std::string_view kFaultPrefix = "/faults/";

bool isFaultId(std::string_view id)
{
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
            || c == '-';
    });
}

} // namespace

ControlRoutes::ControlRoutes(ControlApi &api)
    : m_api(api)
{
    const auto plain = [](std::function<ApiReply(const HttpRequest &)> operation) -> Handler {
        return [operation = std::move(operation)](
                   const HttpRequest &request) -> Outcome { return answer(operation(request)); };
    };
    m_routes = {
        { "/device", { { "GET", plain([this](const HttpRequest &) { return m_api.device(); }) } } },
        { "/device/start", { { "POST", plain([this](const HttpRequest &) { return m_api.start(); }) } } },
        { "/device/stop", { { "POST", plain([this](const HttpRequest &) { return m_api.stop(); }) } } },
        { "/device/state", { { "PUT", plain([this](const HttpRequest &r) { return m_api.setState(r.body); }) } } },
        { "/patients",
            { { "GET", plain([this](const HttpRequest &) { return m_api.patients(); }) },
                { "POST", plain([this](const HttpRequest &r) { return m_api.addPatient(r.body); }) } } },
        { "/clients", { { "GET", plain([this](const HttpRequest &) { return m_api.clients(); }) } } },
        { "/log",
            { { "GET",
                [this](const HttpRequest &r) -> Outcome {
                    auto query = ControlApi::logQuery(r.parameter("after"), r.parameter("wait"), r.parameter("limit"));
                    if (const auto *refused = std::get_if<ApiReply>(&query)) {
                        return answer(*refused);
                    }
                    const LogQuery &asked = std::get<LogQuery>(query);
                    if (asked.wait.count() > 0 && !m_api.hasLogAfter(asked.after)) {
                        return asked;
                    }
                    return answer(m_api.log(asked));
                } } } },
        { "/faults",
            { { "GET", plain([this](const HttpRequest &) { return m_api.faults(); }) },
                { "POST", plain([this](const HttpRequest &r) { return m_api.addFaults(r.body); }) },
                { "DELETE", plain([this](const HttpRequest &) { return m_api.clearFaults(); }) } } },
        { "/conformance", { { "GET", plain([this](const HttpRequest &) { return m_api.conformance(); }) } } },
        { "/device/restart", { { "POST", plain([this](const HttpRequest &r) { return m_api.restart(r.body); }) } } },
        { "/scenario",
            { { "GET", plain([this](const HttpRequest &) { return m_api.scenario(); }) },
                { "POST", plain([this](const HttpRequest &r) { return m_api.startScenario(r.body); }) },
                { "DELETE", plain([this](const HttpRequest &) { return m_api.stopScenario(); }) } } },
        { "/scenario/pause", { { "POST", plain([this](const HttpRequest &) { return m_api.pauseScenario(); }) } } },
        { "/scenario/resume", { { "POST", plain([this](const HttpRequest &) { return m_api.resumeScenario(); }) } } },
    };
    m_fault = { { "DELETE",
        plain([this](const HttpRequest &r) { return m_api.removeFault(r.path.substr(kFaultPrefix.size())); }) } };
}

ControlRoutes::Outcome ControlRoutes::serve(const HttpRequest &request) const
{
    const Methods *methods = nullptr;
    if (const auto route = m_routes.find(request.path); route != m_routes.end()) {
        methods = &route->second;
    } else if (request.path.starts_with(kFaultPrefix) && isFaultId(request.path.substr(kFaultPrefix.size()))) {
        methods = &m_fault;
    }
    if (methods == nullptr) {
        return answer(ControlApi::error(404, "no such path: " + request.path));
    }
    const auto handler = methods->find(request.method);
    if (handler == methods->end()) {
        std::string allowed;
        for (const auto &[method, unused] : *methods) {
            allowed += (allowed.empty() ? "" : ", ") + method;
        }
        HttpAnswer refused = answer(
            ControlApi::error(405, request.method + " is not served on " + request.path + " (" + allowed + ")"));
        refused.headers.emplace_back("Allow", allowed);
        return refused;
    }
    return handler->second(request);
}

} // namespace kelvara::sim
