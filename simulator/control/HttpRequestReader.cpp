/*
 * Parses one request incrementally: take() appends bytes to m_buffer, advance() runs a stage
 * machine over the unread part from m_offset, and compact() drops what was consumed. The head
 * stages read line by line, charging each line plus two bytes against headBytes. headRead() then
 * picks the framing from Content-Length or Transfer-Encoding and moves to Body or to the chunk
 * stages. Every failure goes through fail(), which records the status and message and empties the
 * buffer. After it, every take() returns Failed, just as Done sticks at Complete.
 */
#include "control/HttpRequestReader.h"

#include <algorithm>
#include <optional>

namespace kelvara::sim {

namespace {

// A chunk's size line with its extensions, at most.
constexpr std::size_t kMaxChunkLine = 1024;

bool isSpaceOrTab(char c)
{
    return c == ' ' || c == '\t';
}

// The characters of a token: a method or a header field's name.
bool isTokenChar(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text)
{
    // An empty text is no token, so an empty method or header name is refused.
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpaceOrTab(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpaceOrTab(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// `text` with its percent escapes decoded (and "+" as a space in a query); nothing for a malformed
// escape.
std::optional<std::string> decoded(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both digits must be inside the text: "a%20b" gives "a b", while a trailing "%4" or a
            // "%zz" gives nothing.
            const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            // Any byte from 0 to 255 can result, NUL included.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += plusIsSpace && text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// The elements of a comma-separated header list, without the empty ones.
std::vector<std::string_view> listElements(const std::vector<std::string> &values)
{
    std::vector<std::string_view> elements;
    for (const std::string &value : values) {
        std::string_view rest = value;
        while (true) {
            // E.g. the values {"gzip, chunked", " ,x"} give gzip, chunked and x. The views point
            // into `values`, which must outlive the result.
            const std::size_t comma = rest.find(',');
            const std::string_view element = trimmed(rest.substr(0, comma));
            if (!element.empty()) {
                elements.push_back(element);
            }
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
    }
    return elements;
}

} // namespace

HttpRequestReader::HttpRequestReader(Limits limits)
    : m_limits(limits)
{
}

std::string HttpRequestReader::bodyTooLarge(std::size_t limit)
{
    constexpr std::size_t kMiB = std::size_t{ 1 } << 20;
    // E.g. 1 << 20 gives "the body is larger than 1 MiB"; 1500000 gives "... than 1500000 bytes".
    return "the body is larger than "
        + (limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB" : std::to_string(limit) + " bytes");
}

HttpRequestReader::Progress HttpRequestReader::take(std::string_view bytes)
{
    // Done and Failed are final: later bytes are neither buffered nor read.
    if (m_stage == Stage::Done) {
        return Progress::Complete;
    }
    if (m_stage == Stage::Failed) {
        return Progress::Failed;
    }
    // Only a non-empty take counts as the request having started.
    m_started = m_started || !bytes.empty();
    m_buffer.append(bytes);
    const Progress progress = advance();
    compact();
    return progress;
}

void HttpRequestReader::compact()
{
    // Erases only once over 4096 read bytes are also over half the buffer, so the copy stays rare.
    // E.g. with 10000 bytes buffered, an offset of 6000 erases and one of 3000 keeps.
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    } else if (m_offset > 4096 && m_offset > m_buffer.size() / 2) {
        m_buffer.erase(0, m_offset);
        m_offset = 0;
    }
}

HttpRequestReader::Progress HttpRequestReader::fail(int status, std::string message)
{
    m_stage = Stage::Failed;
    m_fault = HttpFault{ status, std::move(message) };
    m_buffer.clear();
    m_offset = 0;
    return Progress::Failed;
}

HttpRequestReader::Line HttpRequestReader::nextLine(std::size_t limit, std::string_view &line)
{
    // The limit counts the LF. Without one, more than `limit` bytes buffered is already TooLong;
    // fewer waits for more.
    const std::size_t end = m_buffer.find('\n', m_offset);
    if (end == std::string::npos) {
        return m_buffer.size() - m_offset > limit ? Line::TooLong : Line::NeedMore;
    }
    if (end - m_offset + 1 > limit) {
        return Line::TooLong;
    }
    line = std::string_view(m_buffer).substr(m_offset, end - m_offset);
    // The view points into m_buffer and holds only until the buffer next changes; callers copy
    // what they keep within the same advance().
    m_offset = end + 1;
    // A line may end in LF alone; a CR anywhere else is refused below.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return Line::Read;
}

HttpRequestReader::Progress HttpRequestReader::advance()
{
    while (true) {
        std::string_view line;
        switch (m_stage) {
        case Stage::RequestLine:
        case Stage::Headers:
        case Stage::Trailers: {
            const bool requestLine = m_stage == Stage::RequestLine;
            // The request line is held to the smaller of 8192 bytes and what is left of the head
            // limit.
            const std::size_t limit = requestLine ? std::min(kMaxRequestLine, headLeft()) : headLeft();
            const Line read = nextLine(limit, line);
            if (read == Line::NeedMore) {
                return Progress::NeedMore;
            }
            if (read == Line::TooLong) {
                // 414 only when the 8192 cap, not the head limit, was the one reached. E.g. with
                // the default 64 KiB head, a 9000-byte request line gets 414.
                return requestLine && headLeft() > kMaxRequestLine
                    ? fail(414, "the request line is longer than " + std::to_string(kMaxRequestLine) + " bytes")
                    : fail(431,
                        "the request's header fields are longer than " + std::to_string(m_limits.headBytes) + " bytes");
            }
            // Two bytes are charged for the line end even when it was a lone LF.
            m_headUsed += line.size() + 2;
            if (line.find('\r') != std::string_view::npos) {
                return fail(400, "a line of the request holds a CR that does not end it");
            }
            if (requestLine) {
                // An empty line before the request line is taken as the end of an earlier message.
                if (!line.empty() && !readRequestLine(line)) {
                    return Progress::Failed;
                }
            } else if (line.empty()) {
                if (m_stage == Stage::Trailers) {
                    m_stage = Stage::Done;
                    return Progress::Complete;
                }
                return headRead();
            } else if (m_stage == Stage::Headers && !readHeaderLine(line)) {
                return Progress::Failed;
            }
            break;
        }
        case Stage::Body:
        case Stage::ChunkData: {
            const std::size_t available = m_buffer.size() - m_offset;
            // For a body with no bytes left in the buffer, taken is 0 and the stage waits for
            // more.
            const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(available, m_bodyLeft));
            m_request.body.append(m_buffer, m_offset, taken);
            m_offset += taken;
            m_bodyLeft -= taken;
            if (m_bodyLeft > 0) {
                return Progress::NeedMore;
            }
            if (m_stage == Stage::Body) {
                m_stage = Stage::Done;
                return Progress::Complete;
            }
            // Each chunk's data must be followed by its own CRLF, checked in ChunkEnd.
            m_stage = Stage::ChunkEnd;
            break;
        }
        case Stage::ChunkSize: {
            const Line read = nextLine(kMaxChunkLine, line);
            if (read == Line::NeedMore) {
                return Progress::NeedMore;
            }
            if (read == Line::TooLong) {
                return fail(400, "a chunk's size line is longer than " + std::to_string(kMaxChunkLine) + " bytes");
            }
            std::size_t digits = 0;
            std::uint64_t size = 0;
            // The size is checked after each digit, so it never exceeds bodyBytes and a long run
            // of digits fails at once with 413. E.g. "1a" is 26.
            for (; digits < line.size() && hexValue(line[digits]) >= 0; ++digits) {
                size = size * 16 + static_cast<std::uint64_t>(hexValue(line[digits]));
                if (size > m_limits.bodyBytes) {
                    return fail(413, bodyTooLarge(m_limits.bodyBytes));
                }
            }
            const std::string_view rest = line.substr(digits);
            // After the digits only an extension (";..."), white space or nothing may follow; the
            // extension is ignored.
            if (digits == 0 || !(rest.empty() || rest.front() == ';' || isSpaceOrTab(rest.front()))
                || rest.find('\r') != std::string_view::npos) {
                return fail(400, "a chunk's size is not a hexadecimal number");
            }
            // The limit applies to the body decoded so far plus this chunk, not to each chunk
            // alone.
            if (m_request.body.size() + size > m_limits.bodyBytes) {
                return fail(413, bodyTooLarge(m_limits.bodyBytes));
            }
            m_bodyLeft = size;
            // A zero size is the last chunk: trailers and an empty line follow.
            m_stage = size == 0 ? Stage::Trailers : Stage::ChunkData;
            break;
        }
        case Stage::ChunkEnd: {
            // A limit of 2 fits "\r\n" or "\n" alone; any other byte means the chunk ran past its
            // size.
            const Line read = nextLine(2, line);
            if (read == Line::NeedMore) {
                return Progress::NeedMore;
            }
            if (read == Line::TooLong || !line.empty()) {
                return fail(400, "a chunk is longer than its size says");
            }
            m_stage = Stage::ChunkSize;
            break;
        }
        case Stage::Done:
            return Progress::Complete;
        case Stage::Failed:
            return Progress::Failed;
        }
    }
}

bool HttpRequestReader::readRequestLine(std::string_view line)
{
    // The line must hold exactly two spaces, giving three parts.
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
        fail(400, "the request line is not \"METHOD /path HTTP/1.1\"");
        return false;
    }
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (!isToken(method)) {
        fail(400, "the request line is not \"METHOD /path HTTP/1.1\"");
        return false;
    }
    if (version == "HTTP/1.0") {
        m_request.http10 = true;
    } else if (version != "HTTP/1.1") {
        // "HTTP/2.0" has the form of a version and gets 505; "HTTP/2" or "http/1.1" gets 400.
        const bool numbered = version.size() == 8 && version.starts_with("HTTP/") && version[5] >= '0'
            && version[5] <= '9' && version[6] == '.' && version[7] >= '0' && version[7] <= '9';
        if (numbered) {
            fail(505, "only HTTP/1.1 is served");
        } else {
            fail(400, "the request line is not \"METHOD /path HTTP/1.1\"");
        }
        return false;
    }
    // Only a path target of visible ASCII is taken: no absolute URL and no "*".
    if (target.empty() || target.front() != '/'
        || !std::all_of(target.begin(), target.end(), [](char c) { return c > ' ' && c < 0x7f; })) {
        fail(400, "the request target is not a path (\"/device\")");
        return false;
    }
    const std::size_t question = target.find('?');
    std::optional<std::string> path = decoded(target.substr(0, question), false);
    if (!path) {
        fail(400, "the request target holds a malformed percent escape");
        return false;
    }
    // The method is kept as sent, case included.
    m_request.method = std::string(method);
    m_request.path = std::move(*path);
    std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    // Splits on "&", skipping empty pieces. E.g. "?a=1&&b=x+y" gives (a, "1") and (b, "x y").
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) {
            continue;
        }
        const std::size_t equals = piece.find('=');
        std::optional<std::string> name = decoded(piece.substr(0, equals), true);
        std::optional<std::string> value
            = decoded(equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1), true);
        if (!name || !value) {
            fail(400, "the request target holds a malformed percent escape");
            return false;
        }
        m_request.query.emplace_back(std::move(*name), std::move(*value));
    }
    m_stage = Stage::Headers;
    return true;
}

bool HttpRequestReader::readHeaderLine(std::string_view line)
{
    // advance() passes only non-empty lines here, so front() has a byte to read.
    if (isSpaceOrTab(line.front())) {
        fail(400, "a header line goes on from the line before (obs-fold)");
        return false;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        fail(400, "a header line has no colon");
        return false;
    }
    const std::string_view name = line.substr(0, colon);
    if (!name.empty() && isSpaceOrTab(name.back())) {
        fail(400, "a header has white space between its name and the colon");
        return false;
    }
    if (!isToken(name)) {
        fail(400, "a header's name is empty or holds a character that a name may not");
        return false;
    }
    // A tab inside the value is kept; bytes from 0x80 up pass.
    const std::string_view value = trimmed(line.substr(colon + 1));
    const bool control = std::any_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7f;
    });
    if (control) {
        fail(400, "the value of the header " + std::string(name) + " holds a control character");
        return false;
    }
    m_request.headers.emplace_back(std::string(name), std::string(value));
    return true;
}

HttpRequestReader::Progress HttpRequestReader::headRead()
{
    const std::vector<std::string> codings = m_request.headerValues("Transfer-Encoding");
    const std::vector<std::string> lengths = m_request.headerValues("Content-Length");
    const auto bodyFollows = [this] {
        const std::vector<std::string> expect = m_request.headerValues("Expect");
        // Only an HTTP/1.1 request with exactly one Expect value "100-continue" asks for it, and
        // only one with a body reaches this.
        m_expectsContinue = !m_request.http10 && expect.size() == 1 && equalIgnoringCase(expect[0], "100-continue");
        return Progress::HeadRead;
    };
    if (!codings.empty()) {
        if (m_request.http10) {
            return fail(400, "an HTTP/1.0 request cannot have a Transfer-Encoding");
        }
        if (!lengths.empty()) {
            return fail(400, "a request cannot have both Content-Length and Transfer-Encoding");
        }
        const std::vector<std::string_view> elements = listElements(codings);
        // E.g. "chunked, gzip" gets 400, since the length is unknown, and "gzip, chunked" gets
        // 501.
        if (elements.empty() || !equalIgnoringCase(elements.back(), "chunked")) {
            return fail(400, "the body's length is unknown: \"chunked\" must be the last transfer coding");
        }
        if (elements.size() > 1) {
            return fail(501, "no transfer coding but \"chunked\" is served");
        }
        m_stage = Stage::ChunkSize;
        return bodyFollows();
    }
    if (lengths.size() > 1) {
        return fail(400, "a request cannot have more than one Content-Length");
    }
    // With neither header the request has no body and is Complete at once, whatever its method.
    if (lengths.empty()) {
        m_stage = Stage::Done;
        return Progress::Complete;
    }
    const std::string_view length = lengths.front();
    if (length.empty() || !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return fail(400, "Content-Length is not a number of bytes");
    }
    // Leading zeros are dropped, so "000" leaves an empty string, taken as 0. Nineteen digits
    // always fit in an unsigned long long, so stoull cannot overflow; more digits mean 413.
    const std::string_view significant = length.substr(std::min(length.find_first_not_of('0'), length.size()));
    if (significant.size() > 19
        || std::stoull(std::string(significant.empty() ? "0" : significant)) > m_limits.bodyBytes) {
        return fail(413, bodyTooLarge(m_limits.bodyBytes));
    }
    m_bodyLeft = significant.empty() ? 0 : std::stoull(std::string(significant));
    // A zero length completes without HeadRead, so no 100 Continue is sent.
    if (m_bodyLeft == 0) {
        m_stage = Stage::Done;
        return Progress::Complete;
    }
    m_stage = Stage::Body;
    return bodyFollows();
}

} // namespace kelvara::sim
