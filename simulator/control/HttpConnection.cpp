/*
 * Drives one control API connection through its phases: start() arms the request timer and reads,
 * each chunk read goes to the HttpRequestReader, the owner checks the head and then serves the
 * whole request, and answer() writes and closes. One steady timer covers every phase. enter()
 * starts a new round of it, and each cancel bumps m_timerRound, so an expiry from an earlier round
 * is ignored. Every pending handler holds a shared_ptr to the connection, keeping it alive until
 * the handler runs, and returns early once the phase is Closed.
 */
#include "control/HttpConnection.h"

#include "control/ApiReply.h"

#include <asio/write.hpp>

namespace kelvara::sim {

namespace {

// Bytes read and dropped while lingering after the answer, at most: a refused request's body.
constexpr std::size_t kMaxLingerBytes = std::size_t{ 4 } << 20;

// Takes only the status and body of the api::error reply; the answer's third member is left empty.
HttpAnswer errorAnswer(int status, const std::string &message)
{
    const ApiReply reply = api::error(status, message);
    return HttpAnswer{ reply.status, reply.body, {} };
}

} // namespace

HttpConnection::HttpConnection(
    asio::ip::tcp::socket socket, Owner &owner, HttpRequestReader::Limits limits, HttpTimes times)
    : m_socket(std::move(socket))
    , m_owner(owner)
    , m_times(times)
    , m_timer(m_socket.get_executor())
    , m_reader(limits)
{
    // The error_code overload does not throw, so a peer whose address cannot be read (one already
    // gone, say) leaves m_peer empty.
    asio::error_code error;
    const asio::ip::tcp::endpoint remote = m_socket.remote_endpoint(error);
    if (!error) {
        m_peer = remote.address().to_string();
    }
}

void HttpConnection::start()
{
    enter(Phase::Reading, m_times.request);
    read();
}

void HttpConnection::enter(Phase phase, std::chrono::milliseconds limit)
{
    m_phase = phase;
    m_since = std::chrono::steady_clock::now();
    // expires_after cancels the pending wait; its handler then sees an aborted error or a stale
    // round and does nothing.
    const std::uint64_t round = ++m_timerRound;
    m_timer.expires_after(limit);
    m_timer.async_wait([self = shared_from_this(), round](const asio::error_code &error) {
        if (!error && round == self->m_timerRound) {
            self->timeUp();
        }
    });
}

void HttpConnection::timeUp()
{
    switch (m_phase) {
    // The 408 carries the limit in its text, e.g. "the request did not arrive within 5000 ms" with
    // the default times.
    case Phase::Reading:
        // A connection that never sent a byte is closed without a word, as an idle one.
        if (m_reader.started()) {
            answer(errorAnswer(
                408, "the request did not arrive within " + std::to_string(m_times.request.count()) + " ms"));
        } else {
            close();
        }
        break;
    // The phase goes back to Serving before waitOver(), so that the owner may call answer() from
    // it.
    case Phase::Waiting:
        m_phase = Phase::Serving;
        m_owner.waitOver(*this);
        break;
    case Phase::Answering:
    case Phase::Lingering:
        close();
        break;
    // No timer is armed for these phases, so an expiry here is stale and has nothing to do.
    case Phase::Serving:
    case Phase::Closed:
        break;
    }
}

void HttpConnection::read()
{
    // Once eof is seen or the connection is closed, no read is pending; otherwise exactly one
    // always is.
    if (m_readEnded || m_phase == Phase::Closed) {
        return;
    }
    m_socket.async_read_some(asio::buffer(m_chunk),
        [self = shared_from_this()](const asio::error_code &error, std::size_t size) { self->onRead(error, size); });
}

void HttpConnection::onRead(const asio::error_code &error, std::size_t size)
{
    if (m_phase == Phase::Closed) {
        return;
    }
    if (error == asio::error::eof) {
        // The caller closed its side: it sends no more, and may or may not read the answer.
        m_readEnded = true;
        // The caller left during a wait: the wait's timer round is ended so it cannot also fire
        // waitOver().
        if (m_phase == Phase::Waiting) {
            ++m_timerRound;
            m_timer.cancel();
            m_phase = Phase::Serving;
            m_owner.waitOver(*this);
        } else if (m_phase == Phase::Reading || m_phase == Phase::Lingering) {
            close();
        }
        return;
    }
    if (error) {
        close();
        return;
    }
    if (m_phase == Phase::Reading) {
        onRequestBytes(size);
    } else if (m_phase == Phase::Lingering) {
        // Caps the bytes dropped while lingering at 4 MiB; a caller sending more is cut off.
        m_lingerBytes += size;
        if (m_lingerBytes > kMaxLingerBytes) {
            close();
        }
    }
    // Bytes after the request are read and dropped: reading on is how a caller's leaving shows.
    read();
}

void HttpConnection::onRequestBytes(std::size_t size)
{
    // Body bytes that arrive with the head sit in the reader's buffer. The loop handles HeadRead
    // and then calls take({}) to go on with them.
    HttpRequestReader::Progress progress = m_reader.take(std::string_view(m_chunk.data(), size));
    while (true) {
        switch (progress) {
        case HttpRequestReader::Progress::NeedMore:
            return;
        case HttpRequestReader::Progress::Failed:
            answer(errorAnswer(m_reader.fault().status, m_reader.fault().message));
            return;
        case HttpRequestReader::Progress::HeadRead:
        case HttpRequestReader::Progress::Complete:
            if (!m_headChecked) {
                m_headChecked = true;
                // Set before checkHead, so that a refusal of a HEAD request also goes without its
                // body.
                m_headRequest = m_reader.request().method == "HEAD";
                if (std::optional<HttpAnswer> refusal = m_owner.checkHead(m_reader.request(), m_peer)) {
                    answer(*refusal);
                    return;
                }
            }
            if (progress == HttpRequestReader::Progress::Complete) {
                // Serving has no timer: the owner answers without a time limit unless it calls
                // wait().
                m_phase = Phase::Serving;
                m_since = std::chrono::steady_clock::now();
                ++m_timerRound;
                m_timer.cancel();
                // The request is moved out of the reader. The reader stays at Done, and no later
                // bytes reach it, because onRead only passes bytes on in Reading.
                m_owner.serve(shared_from_this(), std::move(m_reader.request()));
                return;
            }
            // The 100 Continue goes out only after the head passed checkHead, so a refused request
            // gets its refusal instead.
            if (m_reader.expectsContinue()) {
                write(kHttpContinue);
            }
            // The reader reports HeadRead only once, so after this take the loop goes round at
            // most once more. An empty take leaves started() as it was.
            progress = m_reader.take({});
            break;
        }
    }
}

void HttpConnection::answer(const HttpAnswer &answer)
{
    // Keeps the first answer: a later 408 or refusal arriving during Answering, Lingering or
    // Closed is dropped.
    if (m_phase == Phase::Answering || m_phase == Phase::Lingering || m_phase == Phase::Closed) {
        return;
    }
    enter(Phase::Answering, m_times.answer);
    m_closeAfterWrite = true;
    write(httpAnswerText(answer, !m_headRequest));
}

void HttpConnection::wait(std::chrono::milliseconds limit)
{
    if (m_phase == Phase::Serving) {
        enter(Phase::Waiting, limit);
    }
}

void HttpConnection::endWait()
{
    if (m_phase == Phase::Waiting) {
        ++m_timerRound;
        m_timer.cancel();
        m_phase = Phase::Serving;
    }
}

void HttpConnection::write(std::string bytes)
{
    // Only one async_write runs at a time. Bytes written meanwhile (an answer after a 100
    // Continue) join m_queued and go out as one piece when the current write ends.
    if (!m_writing.empty()) {
        m_queued += bytes;
        return;
    }
    m_writing = std::move(bytes);
    writeNext();
}

void HttpConnection::writeNext()
{
    asio::async_write(
        m_socket, asio::buffer(m_writing), [self = shared_from_this()](const asio::error_code &error, std::size_t) {
            if (self->m_phase == Phase::Closed) {
                return;
            }
            if (error) {
                self->close();
                return;
            }
            self->m_writing.clear();
            if (!self->m_queued.empty()) {
                // m_writing was just cleared, so the swap leaves m_queued empty.
                self->m_writing.swap(self->m_queued);
                self->writeNext();
                return;
            }
            // A write without an answer, such as a 100 Continue, leaves the connection reading.
            if (!self->m_closeAfterWrite) {
                return;
            }
            asio::error_code ignored;
            // Shutting the sending side marks the answer's end while the socket stays open for
            // reading.
            self->m_socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            // The caller already closed its side, so there is no close to wait for.
            if (self->m_readEnded) {
                self->close();
            } else {
                self->enter(Phase::Lingering, self->m_times.linger);
            }
        });
}

void HttpConnection::close()
{
    if (m_phase == Phase::Closed) {
        return;
    }
    // Closed is set first so that every handler still pending (read, write, timer) returns on
    // seeing it; the owner is told last, and once.
    m_phase = Phase::Closed;
    ++m_timerRound;
    m_timer.cancel();
    asio::error_code ignored;
    m_socket.close(ignored);
    m_owner.closed(*this);
}

} // namespace kelvara::sim
