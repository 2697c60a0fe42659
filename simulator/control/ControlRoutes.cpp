#include "control/ControlRoutes.h"

#include <algorithm>

namespace kelvara::sim {

namespace {

bool isFaultId(std::string_view id)
{
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
            || c == '-';
    });
}

bool isPatientId(std::string_view id)
{
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isAddress(std::string_view address)
{
    return !address.empty()
        && std::all_of(address.begin(), address.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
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
        { "/clients",
            { { "GET", plain([this](const HttpRequest &) { return m_api.clients(); }) },
                { "DELETE", plain([this](const HttpRequest &) { return m_api.clearClients(); }) } } },
        { "/log",
            { { "GET",
                  [this](const HttpRequest &r) -> Outcome {
                      auto query
                          = ControlApi::logQuery(r.parameter("after"), r.parameter("wait"), r.parameter("limit"));
                      if (const auto *refused = std::get_if<ApiReply>(&query)) {
                          return answer(*refused);
                      }
                      const LogQuery &asked = std::get<LogQuery>(query);
                      if (asked.wait.count() > 0 && !m_api.hasLogAfter(asked.after)) {
                          return asked;
                      }
                      return answer(m_api.log(asked));
                  } },
                { "DELETE", plain([this](const HttpRequest &) { return m_api.clearLog(); }) } } },
        { "/faults",
            { { "GET", plain([this](const HttpRequest &) { return m_api.faults(); }) },
                { "POST", plain([this](const HttpRequest &r) { return m_api.addFaults(r.body); }) },
                { "DELETE", plain([this](const HttpRequest &) { return m_api.clearFaults(); }) } } },
        { "/conformance",
            { { "GET", plain([this](const HttpRequest &) { return m_api.conformance(); }) },
                { "DELETE", plain([this](const HttpRequest &) { return m_api.clearConformance(); }) } } },
        { "/reset", { { "POST", plain([this](const HttpRequest &) { return m_api.reset(); }) } } },
        { "/patients/reset", { { "POST", plain([this](const HttpRequest &) { return m_api.resetPatients(); }) } } },
        { "/transcripts",
            { { "GET", plain([this](const HttpRequest &r) { return m_api.transcripts(r.parameter("after")); }) },
                { "DELETE", plain([this](const HttpRequest &) { return m_api.clearTranscripts(); }) } } },
        { "/device/restart", { { "POST", plain([this](const HttpRequest &r) { return m_api.restart(r.body); }) } } },
        { "/scenario",
            { { "GET", plain([this](const HttpRequest &) { return m_api.scenario(); }) },
                { "POST", plain([this](const HttpRequest &r) { return m_api.startScenario(r.body); }) },
                { "DELETE", plain([this](const HttpRequest &) { return m_api.stopScenario(); }) } } },
        { "/scenario/pause", { { "POST", plain([this](const HttpRequest &) { return m_api.pauseScenario(); }) } } },
        { "/scenario/resume", { { "POST", plain([this](const HttpRequest &) { return m_api.resumeScenario(); }) } } },
    };
    const auto name
        = [](const HttpRequest &request, std::string_view prefix) { return request.path.substr(prefix.size()); };
    m_named = {
        { "/faults/", isFaultId, { { "DELETE", plain([this, name](const HttpRequest &r) {
                                        return m_api.removeFault(name(r, "/faults/"));
                                    }) } } },
        { "/patients/", isPatientId,
            { { "PATCH", plain([this, name](const HttpRequest &r) {
                   return m_api.changePatient(name(r, "/patients/"), r.body);
               }) },
                { "DELETE", plain([this, name](const HttpRequest &r) {
                     return m_api.removePatient(name(r, "/patients/"));
                 }) } } },
        { "/transcripts/", isAddress, { { "GET", plain([this, name](const HttpRequest &r) {
                                             return m_api.transcript(name(r, "/transcripts/"), r.parameter("after"));
                                         }) } } },
    };
}

ControlRoutes::Outcome ControlRoutes::serve(const HttpRequest &request) const
{
    const Methods *methods = nullptr;
    if (const auto route = m_routes.find(request.path); route != m_routes.end()) {
        methods = &route->second;
    } else {
        for (const NamedRoute &named : m_named) {
            if (request.path.starts_with(named.prefix)
                && named.takes(std::string_view(request.path).substr(named.prefix.size()))) {
                methods = &named.methods;
                break;
            }
        }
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
