/*
 * Turns an HttpAnswer into the bytes written to the socket: a status line with its reason phrase,
 * the fixed headers, the answer's own headers, a blank line and, optionally, the body.
 */
#include "control/HttpAnswer.h"

namespace kelvara::sim {

namespace {

// Gives the phrase for each status the API sends; any other code reads "Unknown".
const char *reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

} // namespace

std::string httpAnswerText(const HttpAnswer &answer, bool withBody)
{
    std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonPhrase(answer.status) + "\r\n";
    text += "Content-Type: application/json; charset=utf-8\r\n";
    // The length is the body's size even when withBody is false, so a HEAD answer states the
    // length that GET would send.
    text += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    text += "Connection: close\r\n";
    // The answer's own headers follow the fixed ones and are written unchanged.
    for (const auto &[name, value] : answer.headers) {
        text += name + ": " + value + "\r\n";
    }
    text += "\r\n";
    if (withBody) {
        text += answer.body;
    }
    return text;
}

} // namespace kelvara::sim
