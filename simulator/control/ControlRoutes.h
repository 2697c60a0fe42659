#pragma once

#include "control/ControlRoute.h"
#include "control/HttpAnswer.h"
#include "control/HttpRequest.h"

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvara::sim {

// Which operation of the control API a request's method and path call, gathered from the
// resources' tables. An unknown path answers 404, a known one with another method 405 with the
// methods it serves in "Allow".
//
// Thread contract: immutable once made; any thread, several at once (as the operations).
class ControlRoutes
{
public:
    // The answer, or for a GET /log that asks to wait while no entry has come yet, its query: the
    // server waits and then asks LogApi::log().
    using Outcome = std::variant<HttpAnswer, LogQuery>;

    // Raises std::logic_error for a table that cannot be served as written: a method and path given
    // twice, a path with a name but no rule for it (or a rule without a name), or one path with two
    // rules.
    explicit ControlRoutes(const std::vector<ControlRoute> &routes);

    // Serves `request`, which the guard let through.
    Outcome serve(const HttpRequest &request) const;

    static HttpAnswer answer(const ApiReply &reply) { return HttpAnswer{ reply.status, reply.body, {} }; }

private:
    using Run = decltype(ControlRoute::run);
    using Methods = std::map<std::string, Run>;

    // A path that ends in a name of its own: its prefix, which names it takes, and their methods.
    struct NamedRoute {
        std::string prefix;
        bool (*takes)(std::string_view name);
        Methods methods;
    };

    void add(const ControlRoute &route);

    // Path, then method.
    std::map<std::string, Methods> m_routes;
    std::vector<NamedRoute> m_named;
};

} // namespace kelvara::sim
