#pragma once

#include "control/ControlApi.h"
#include "control/HttpAnswer.h"
#include "control/HttpRequest.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvara::sim {

// Which operation of the control API a request's method and path call. An unknown path answers
// 404, a known one with another method 405 with the methods it serves in "Allow".
//
// Thread contract: immutable once made; any thread, several at once (as ControlApi).
class ControlRoutes
{
public:
    // The answer, or for a GET /log that asks to wait while no entry has come yet, its query: the
    // server waits and then asks ControlApi::log().
    using Outcome = std::variant<HttpAnswer, LogQuery>;

    explicit ControlRoutes(ControlApi &api);

    // Serves `request`, which the guard let through.
    Outcome serve(const HttpRequest &request) const;

    static HttpAnswer answer(const ApiReply &reply) { return HttpAnswer{ reply.status, reply.body, {} }; }

private:
    using Handler = std::function<Outcome(const HttpRequest &)>;
    using Methods = std::map<std::string, Handler>;

    // A path that ends in a name of its own: its prefix, which names it takes, and their methods.
    struct NamedRoute {
        std::string prefix;
        bool (*takes)(std::string_view name);
        Methods methods;
    };

    ControlApi &m_api;
    // Path, then method.
    std::map<std::string, Methods> m_routes;
    // /faults/{id}, /patients/{id}, /transcripts/{address}
    std::vector<NamedRoute> m_named;
};

} // namespace kelvara::sim
