#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kelvara::sim {

// One answer of the control API over HTTP: a status, headers beyond the ones every answer has,
// and a JSON body.
struct HttpAnswer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The answer's bytes as they go on the wire: the status line, the JSON content type, the length,
// "Connection: close" (a connection serves one request), the answer's own headers and, unless the
// request was a HEAD, the body.
std::string httpAnswerText(const HttpAnswer &answer, bool withBody = true);

// "Continue" ahead of a body that the request holds back until asked.
inline constexpr const char *kHttpContinue = "HTTP/1.1 100 Continue\r\n\r\n";

} // namespace kelvara::sim
