#pragma once

#include "control/HttpRequest.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvara::sim {

// Why a request is not served: the answer's status and its reason.
struct HttpFault {
    int status = 400;
    std::string message;
};

// Reads one HTTP/1.1 request from a connection's bytes as they arrive (no socket: bytes in, a
// request or a fault out). It reads strictly, as the HTTP/1.1 message syntax asks of a server, and
// refuses what two readers could take in two ways: white space between a header's name and its
// colon, a header line folded onto the one before, a control character in a value, a
// Content-Length that is not one number, Content-Length beside Transfer-Encoding, a transfer
// coding other than a final "chunked" (400, or 501 for a coding it does not know). A request line
// longer than kMaxRequestLine answers 414, a head over the limit 431, a body over the limit 413
// (before the body is read), a version other than 1.0 or 1.1 505.
//
// Written here rather than taken from an HTTP library: the control API must see how a request was
// framed to refuse the ambiguous ones, and the library it used quietly took them (a header name
// ending in a space, the first of two lengths).
//
// Thread contract: one thread at a time.
class HttpRequestReader
{
public:
    static constexpr std::size_t kMaxRequestLine = 8192;

    struct Limits {
        // The request line and the header fields, and the trailer fields of a chunked body.
        std::size_t headBytes = std::size_t{ 64 } << 10;
        std::size_t bodyBytes = std::size_t{ 1 } << 20;
    };

    enum class Progress {
        NeedMore, // the request goes on in bytes to come
        HeadRead, // the head is read and a body follows: call take() again, with the next bytes or none
        Complete, // request() holds the whole request; bytes after it are not read
        Failed, // fault() says why
    };

    explicit HttpRequestReader(Limits limits);

    // Reads `bytes`, the next ones from the connection, as far as they go.
    Progress take(std::string_view bytes);

    // The request: its head from HeadRead on, whole at Complete.
    const HttpRequest &request() const { return m_request; }
    HttpRequest &request() { return m_request; }
    const HttpFault &fault() const { return m_fault; }
    // The request asked to be told to send its body ("Expect: 100-continue").
    bool expectsContinue() const { return m_expectsContinue; }
    // Whether a byte of the request has arrived.
    bool started() const { return m_started; }

    // "the body is larger than 1 MiB" (or "... than N bytes" when not whole MiB).
    static std::string bodyTooLarge(std::size_t limit);

private:
    enum class Stage { RequestLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, Done, Failed };
    enum class Line { Read, NeedMore, TooLong };

    Progress advance();
    // The next line in the buffer, without its CRLF (or LF): `limit` bytes at most.
    Line nextLine(std::size_t limit, std::string_view &line);
    Progress fail(int status, std::string message);
    bool readRequestLine(std::string_view line);
    bool readHeaderLine(std::string_view line);
    Progress headRead();
    std::size_t headLeft() const { return m_limits.headBytes - std::min(m_headUsed, m_limits.headBytes); }
    // Drops the bytes read so far from the buffer.
    void compact();

    const Limits m_limits;
    Stage m_stage = Stage::RequestLine;
    std::string m_buffer;
    std::size_t m_offset = 0; // the buffer's bytes before it are read
    std::size_t m_headUsed = 0;
    std::uint64_t m_bodyLeft = 0; // of the Content-Length or the chunk
    bool m_expectsContinue = false;
    bool m_started = false;
    HttpRequest m_request;
    HttpFault m_fault;
};

} // namespace kelvara::sim
