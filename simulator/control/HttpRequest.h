#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara::sim {

// One HTTP request as the control API reads it.
struct HttpRequest {
    std::string method;
    std::string path; // the request target's path, percent escapes decoded
    // The query's parameters in order, "+" and percent escapes decoded.
    std::vector<std::pair<std::string, std::string>> query;
    // The header fields in order, names as sent, values without the white space around them.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // decoded from chunks when it came chunked
    bool http10 = false; // "HTTP/1.0" rather than "HTTP/1.1"

    // Every value of the header `name` (any case), in order.
    std::vector<std::string> headerValues(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    // The first value of the query parameter `name`.
    std::optional<std::string> parameter(std::string_view name) const;
};

// Whether `a` and `b` are equal but for the case of the letters A to Z.
bool equalIgnoringCase(std::string_view a, std::string_view b);

} // namespace kelvara::sim
