/*
 * Indexes the resources' route tables and dispatches requests to them. Fixed paths go into a map
 * by path, then method. A path ending in {name} is kept by its prefix with the rule that checks
 * the name. serve picks the operation or answers 404 or 405, and passes a LogQuery back to the
 * caller unanswered.
 */
#include "control/ControlRoutes.h"

#include <stdexcept>

namespace kelvara::sim {

ControlRoutes::ControlRoutes(const std::vector<ControlRoute> &routes)
{
    for (const ControlRoute &route : routes) {
        add(route);
    }
}

void ControlRoutes::add(const ControlRoute &route)
{
    const std::string row = route.method + " " + route.path;
    const std::size_t brace = route.path.find('{');
    const bool named = brace != std::string::npos;
    // A route has a rule exactly when its path has a brace, and the brace must close at the end.
    // For example, "/patients/{id}" has the prefix "/patients/".
    if (named != (route.takes != nullptr) || (named && !route.path.ends_with('}'))) {
        throw std::logic_error(row + ": a path with a {name} at its end takes a rule for the name, no other does");
    }
    Methods *methods = nullptr;
    if (!named) {
        methods = &m_routes[route.path];
    } else {
        const std::string prefix = route.path.substr(0, brace);
        // Routes sharing a prefix share one method map and must give the same rule for the name.
        for (NamedRoute &known : m_named) {
            if (known.prefix == prefix) {
                if (known.takes != route.takes) {
                    throw std::logic_error(row + ": another rule for the names after " + prefix);
                }
                methods = &known.methods;
            }
        }
        if (methods == nullptr) {
            methods = &m_named.emplace_back(NamedRoute{ prefix, route.takes, {} }).methods;
        }
    }
    // emplace returns false when the method is already there for this path.
    if (!methods->emplace(route.method, route.run).second) {
        throw std::logic_error(row + ": declared twice");
    }
}

ControlRoutes::Outcome ControlRoutes::serve(const HttpRequest &request) const
{
    const Methods *methods = nullptr;
    std::string name;
    // An exact path wins over any named one; named prefixes are then tried in declaration order,
    // and the first whose rule accepts the rest of the path serves it.
    if (const auto route = m_routes.find(request.path); route != m_routes.end()) {
        methods = &route->second;
    } else {
        for (const NamedRoute &named : m_named) {
            if (request.path.starts_with(named.prefix)
                && named.takes(std::string_view(request.path).substr(named.prefix.size()))) {
                methods = &named.methods;
                name = request.path.substr(named.prefix.size());
                break;
            }
        }
    }
    if (methods == nullptr) {
        return answer(api::error(404, "no such path: " + request.path));
    }
    const auto handler = methods->find(request.method);
    if (handler == methods->end()) {
        std::string allowed;
        // Methods is an ordered map, so Allow lists methods alphabetically, such as "DELETE, GET".
        for (const auto &[method, unused] : *methods) {
            allowed += (allowed.empty() ? "" : ", ") + method;
        }
        HttpAnswer refused
            = answer(api::error(405, request.method + " is not served on " + request.path + " (" + allowed + ")"));
        refused.headers.emplace_back("Allow", allowed);
        return refused;
    }
    // The name goes to the operation; it is empty on a fixed path.
    RouteOutcome outcome = handler->second(RouteCall{ request, std::move(name) });
    // A waiting log request is handed back as its query for the server to hold.
    if (auto *query = std::get_if<LogQuery>(&outcome)) {
        return *query;
    }
    return answer(std::get<ApiReply>(outcome));
}

} // namespace kelvara::sim
