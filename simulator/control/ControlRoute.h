#pragma once

#include "control/ApiReply.h"
#include "control/HttpRequest.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvara::sim {

// What GET /log?after=SEQ&wait=MS&limit=N asks for.
struct LogQuery {
    std::uint64_t after = 0;
    std::chrono::milliseconds wait{ 0 };
    std::size_t limit = 0;
};

// What an operation is called with: the request and, on a path with a name, the name it carried.
struct RouteCall {
    const HttpRequest &request;
    std::string name;
};

// What an operation gives: the answer or, for a log request that is to wait while no entry has come
// yet, its query (the server holds the request without a thread and asks again).
using RouteOutcome = std::variant<ApiReply, LogQuery>;

// One row of a resource's table: a method and a path call an operation. A path that ends in a name,
// "/patients/{id}", takes the names that `takes` accepts there; a path without one takes no rule.
struct ControlRoute {
    std::string method;
    std::string path;
    std::function<RouteOutcome(const RouteCall &call)> run;
    bool (*takes)(std::string_view name) = nullptr;
};

} // namespace kelvara::sim
