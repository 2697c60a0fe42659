/*
 * Tests HttpRequestReader by feeding it raw request bytes, either whole or one byte at a time, and
 * checking either the parsed request or the refusal. Its take() returns NeedMore, Failed or
 * Complete; for a request with a body it first returns HeadRead once the head ends. The helpers
 * then call take() again with no bytes to go on into the body. On Failed, fault() gives the status
 * and message. On Complete, request() gives the method, path, decoded query pairs and body.
 */
#include "control/HttpRequestReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

using Progress = HttpRequestReader::Progress;

// 1024 bytes of header fields and 64 bytes of body, as the expected messages "longer than 1024
// bytes" and "larger than 64 bytes" bear out.
constexpr HttpRequestReader::Limits kLimits{ 1024, 64 };

// Reads `bytes` whole, going on past the head as the server does; the last progress.
Progress readAll(HttpRequestReader &reader, const std::string &bytes)
{
    // After HeadRead, an empty take() resumes with whatever bytes are already buffered; the loop
    // ends on NeedMore, Complete or Failed.
    Progress progress = reader.take(bytes);
    while (progress == Progress::HeadRead) {
        progress = reader.take({});
    }
    return progress;
}

// The same, a byte at a time, as a slow sender sends it.
Progress readByteByByte(HttpRequestReader &reader, const std::string &bytes)
{
    // Starts at NeedMore so that empty input reports that more is needed.
    Progress progress = Progress::NeedMore;
    for (const char c : bytes) {
        progress = reader.take(std::string(1, c));
        while (progress == Progress::HeadRead) {
            progress = reader.take({});
        }
        // Once the reader has failed or finished, the remaining bytes are not fed, so a refusal's
        // fault stays the one the test checks.
        if (progress == Progress::Failed || progress == Progress::Complete) {
            break;
        }
    }
    return progress;
}

std::string head(const std::string &fields, const std::string &line = "POST /patients HTTP/1.1")
{
    return line + "\r\nHost: 127.0.0.1:8955\r\n" + fields + "\r\n";
}

struct Refused {
    const char *what;
    std::string bytes;
    int status;
    // Only a prefix of the fault message is given, since some messages go on with detail.
    std::string message; // its start
};

// What two readers could frame in two ways, and what breaks the message syntax, is refused with
// the status a server must answer, whole or a byte at a time.
TEST(HttpRequestReader, RefusesAmbiguousAndMalformedRequests)
{
    const std::vector<Refused> cases = {
        { "white space before a header's colon", head("Origin : http://evil\r\n", "GET /device HTTP/1.1"), 400,
            "a header has white space between its name and the colon" },
        { "a tab before a header's colon", head("Content-Length\t: 2\r\n") + "{}", 400,
            "a header has white space between its name and the colon" },
        { "two different lengths", head("Content-Length: 2\r\nContent-Length: 20\r\n") + "{}", 400,
            "a request cannot have more than one Content-Length" },
        { "the same length twice", head("Content-Length: 2\r\nContent-Length: 2\r\n") + "{}", 400,
            "a request cannot have more than one Content-Length" },
        { "a negative length", head("Content-Length: -5\r\n"), 400, "Content-Length is not a number of bytes" },
        { "a length list", head("Content-Length: 2, 2\r\n") + "{}", 400, "Content-Length is not a number of bytes" },
        { "an empty length", head("Content-Length:\r\n"), 400, "Content-Length is not a number of bytes" },
        { "a length and chunks", head("Content-Length: 2\r\nTransfer-Encoding: chunked\r\n") + "2\r\n{}\r\n0\r\n\r\n",
            400, "a request cannot have both Content-Length and Transfer-Encoding" },
        { "chunks not last", head("Transfer-Encoding: chunked, gzip\r\n"), 400,
            "the body's length is unknown: \"chunked\" must be the last transfer coding" },
        { "an unknown coding before chunks", head("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"), 501,
            "no transfer coding but \"chunked\" is served" },
        { "chunks in HTTP/1.0", head("Transfer-Encoding: chunked\r\n", "POST /patients HTTP/1.0"), 400,
            "an HTTP/1.0 request cannot have a Transfer-Encoding" },
        { "a folded header line", head("X-A: 1\r\n  2\r\n"), 400, "a header line goes on from the line before" },
        { "a header without a colon", head("X-A 1\r\n"), 400, "a header line has no colon" },
        { "an empty header name", head(": x\r\n"), 400, "a header's name is empty" },
        { "a NUL in a value", head(std::string("X-A: a\0b\r\n", 10)), 400,
            "the value of the header X-A holds a control character" },
        { "an ESC in a value", head("X-A: \x1b[2J\r\n"), 400, "the value of the header X-A holds a control character" },
        { "a bare CR", head("X-A: a\rb\r\n"), 400, "a line of the request holds a CR that does not end it" },
        { "a request line of two words", "GET /device\r\n\r\n", 400, "the request line is not" },
        { "two spaces in the request line", "GET  /device HTTP/1.1\r\n\r\n", 400, "the request line is not" },
        { "another version", "GET /device HTTP/2.0\r\n\r\n", 505, "only HTTP/1.1 is served" },
        { "not a version", "GET /device HTTQ/1.1\r\n\r\n", 400, "the request line is not" },
        { "a target that is no path", "GET http://127.0.0.1/device HTTP/1.1\r\n\r\n", 400,
            "the request target is not a path" },
        { "a malformed escape", "GET /log?after=%zz HTTP/1.1\r\n\r\n", 400,
            "the request target holds a malformed percent escape" },
        { "a body over the limit", head("Content-Length: 65\r\n"), 413, "the body is larger than 64 bytes" },
        { "a length past 64 bits", head("Content-Length: 99999999999999999999999\r\n"), 413,
            "the body is larger than 64 bytes" },
        { "chunks over the limit",
            head("Transfer-Encoding: chunked\r\n") + "40\r\n" + std::string(64, 'x') + "\r\n1\r\n", 413,
            "the body is larger than 64 bytes" },
        { "a chunk longer than its size", head("Transfer-Encoding: chunked\r\n") + "2\r\n{}}\r\n0\r\n\r\n", 400,
            "a chunk is longer than its size says" },
        { "a chunk size that is no number", head("Transfer-Encoding: chunked\r\n") + "x2\r\n{}\r\n0\r\n\r\n", 400,
            "a chunk's size is not a hexadecimal number" },
        { "a long request line", "GET /" + std::string(HttpRequestReader::kMaxRequestLine, 'a') + " HTTP/1.1\r\n", 414,
            "the request line is longer than 8192 bytes" },
        { "a long head", head("X-A: " + std::string(1100, 'a') + "\r\n"), 431,
            "the request's header fields are longer than 1024 bytes" },
    };
    for (const Refused &refused : cases) {
        SCOPED_TRACE(refused.what);
        // The 414 case gets a 64 KiB head limit, so that the request line's own 8192-byte cap, not
        // the 1024-byte head limit, is what refuses it.
        const HttpRequestReader::Limits limits
            = refused.status == 414 ? HttpRequestReader::Limits{ 64 << 10, 64 } : kLimits;
        for (const bool slowly : { false, true }) {
            // A fresh reader for each mode, since a reader keeps its state and fault from the
            // bytes it has taken.
            HttpRequestReader reader(limits);
            ASSERT_EQ(
                slowly ? readByteByByte(reader, refused.bytes) : readAll(reader, refused.bytes), Progress::Failed);
            EXPECT_EQ(reader.fault().status, refused.status);
            // rfind with position 0 returns 0 only when the fault message starts with the expected
            // text.
            EXPECT_EQ(reader.fault().message.rfind(refused.message, 0), 0u) << reader.fault().message;
        }
    }
}

TEST(HttpRequestReader, ReadsRequestsWholeOrAByteAtATime)
{
    struct Read {
        const char *what;
        std::string bytes;
        std::string method;
        std::string path;
        // Ordered name and value pairs, after percent and plus decoding.
        std::vector<std::pair<std::string, std::string>> query;
        std::string body;
    };
    // In "%31", "%31" decodes to "1"; "+" becomes a space and "%26" becomes "&"; the empty piece
    // between "&&" yields no pair, and "flag" without "=" gets an empty value. In the chunked
    // case, sizes "3;ext=1" and "002 " carry an extension and trailing space, and the chunks join
    // into {"a":1} before the trailer X-T. "Chunked" is matched regardless of case.
    const std::vector<Read> cases = {
        { "a query", "GET /log?after=12&wait=5000&limit=%31 HTTP/1.1\r\nHost: x\r\n\r\n", "GET", "/log",
            { { "after", "12" }, { "wait", "5000" }, { "limit", "1" } }, "" },
        { "escapes and empty pieces", "GET /faults/a%2Db?x=a+b%26c&&flag HTTP/1.1\r\n\r\n", "GET", "/faults/a-b",
            { { "x", "a b&c" }, { "flag", "" } }, "" },
        { "a body of its length", head("Content-Length: 2\r\n") + "{}", "POST", "/patients", {}, "{}" },
        { "a length of zero", head("Content-Length: 000\r\n"), "POST", "/patients", {}, "" },
        { "chunks with extensions and a trailer",
            head("Transfer-Encoding: Chunked\r\n")
                + "3;ext=1\r\n{\"a\r\n002 \r\n\":\r\n1\r\n1\r\n1\r\n}\r\n0\r\nX-T: 1\r\n\r\n",
            "POST", "/patients", {}, R"({"a":1})" },
        { "lines that end in LF alone, after an empty line", "\r\nPUT /device/state HTTP/1.0\nContent-Length: 1\n\nx",
            "PUT", "/device/state", {}, "x" },
    };
    for (const Read &read : cases) {
        SCOPED_TRACE(read.what);
        for (const bool slowly : { false, true }) {
            HttpRequestReader reader(kLimits);
            // The fault message is shown when a request meant to be read is refused.
            ASSERT_EQ(slowly ? readByteByByte(reader, read.bytes) : readAll(reader, read.bytes), Progress::Complete)
                << reader.fault().message;
            EXPECT_EQ(reader.request().method, read.method);
            EXPECT_EQ(reader.request().path, read.path);
            EXPECT_EQ(reader.request().query, read.query);
            EXPECT_EQ(reader.request().body, read.body);
        }
    }
}

// The head is told apart from the body, so that a request can be refused before its body is read
// and a caller that waits for "100 Continue" gets it; bytes after the request are not read.
TEST(HttpRequestReader, StopsAfterTheHeadOfARequestWithABody)
{
    HttpRequestReader reader(kLimits);
    EXPECT_FALSE(reader.started());
    EXPECT_EQ(
        reader.take("POST /patients HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n"), Progress::NeedMore);
    EXPECT_TRUE(reader.started());
    // The empty line ends the head, and HeadRead is returned even though one body byte, "{", came
    // with it.
    EXPECT_EQ(reader.take("\r\n{"), Progress::HeadRead);
    EXPECT_TRUE(reader.expectsContinue());
    // The lowercase name finds the "Content-Length" field, so header names are looked up
    // regardless of case.
    EXPECT_EQ(reader.request().headerValues("content-length"), std::vector<std::string>{ "2" });
    // Resuming consumes the buffered "{" but the two-byte body still lacks one byte.
    EXPECT_EQ(reader.take({}), Progress::NeedMore);
    // The "}" completes the body; the GET after it belongs to no request and is left unread.
    EXPECT_EQ(reader.take("}GET / HTTP/1.1\r\n\r\n"), Progress::Complete);
    EXPECT_EQ(reader.request().body, "{}");
    // A finished reader keeps answering Complete to further bytes.
    EXPECT_EQ(reader.take("more"), Progress::Complete);

    HttpRequestReader bodiless(kLimits);
    // A request with no body goes straight to Complete, and expectsContinue() is false despite its
    // Expect header.
    EXPECT_EQ(bodiless.take("GET /device HTTP/1.1\r\nExpect: 100-continue\r\n\r\n"), Progress::Complete);
    EXPECT_FALSE(bodiless.expectsContinue());
}

} // namespace

} // namespace kelvara::sim
