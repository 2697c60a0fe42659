#pragma once

#include "control/HttpAnswer.h"
#include "control/HttpRequestReader.h"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kelvara::sim {

// How long a connection may take over each part of its one request.
struct HttpTimes {
    // From the connection's start to the last byte of its request.
    std::chrono::milliseconds request{ 5000 };
    // To write the answer.
    std::chrono::milliseconds answer{ 10000 };
    // After the answer, the caller's own closing is awaited this long (its bytes read and dropped), so
    // that bytes of a request refused before its body was read do not make the answer a reset.
    std::chrono::milliseconds linger{ 1000 };
};

// One connection of the control API, for one request and its answer, without a thread of its own:
// every read, write and time limit is an asynchronous operation on its server's I/O thread, so a
// caller that sends slowly, or waits for a log entry, holds a socket and a little memory, never a
// thread. It reads the request with an HttpRequestReader within HttpTimes::request, asks its
// owner about the head and then the request, writes the answer and closes. While its request is
// served or waits it goes on reading, so that it sees the caller leave.
//
// Thread contract: made, used and closed on the server's I/O thread only.
class HttpConnection : public std::enable_shared_from_this<HttpConnection>
{
public:
    enum class Phase {
        Reading, // the request is arriving
        Serving, // the request is read and being served
        Waiting, // the request waits (a log request for its first entry)
        Answering, // the answer is being written
        Lingering, // answered; awaiting the caller's close
        Closed,
    };

    // What the connection asks of its server, on the I/O thread.
    class Owner
    {
    public:
        // The head of a request is read (for a request with a body, before the body): an answer
        // refuses it.
        virtual std::optional<HttpAnswer> checkHead(const HttpRequest &head, const std::string &peer) = 0;
        // The whole request is read: the owner answers it later through answer(), or wait()s first.
        virtual void serve(const std::shared_ptr<HttpConnection> &connection, HttpRequest request) = 0;
        // A wait is over: its time is up, or the caller closed its side or left.
        virtual void waitOver(HttpConnection &connection) = 0;
        virtual void closed(HttpConnection &connection) = 0;

    protected:
        ~Owner() = default;
    };

    HttpConnection(asio::ip::tcp::socket socket, Owner &owner, HttpRequestReader::Limits limits, HttpTimes times);

    // Starts reading the request.
    void start();
    // Writes `answer`, then closes; does nothing once an answer is under way or the connection is
    // closed.
    void answer(const HttpAnswer &answer);
    // Waits at most `limit`; then, or when the caller leaves first, the owner's waitOver().
    void wait(std::chrono::milliseconds limit);
    // Ends a wait without waitOver(): the owner answers now.
    void endWait();
    // Closes at once, without an answer.
    void close();

    Phase phase() const { return m_phase; }
    // When the connection entered its phase.
    std::chrono::steady_clock::time_point phaseSince() const { return m_since; }
    const std::string &peer() const { return m_peer; }

private:
    void enter(Phase phase, std::chrono::milliseconds limit);
    void read();
    void onRead(const asio::error_code &error, std::size_t size);
    void onRequestBytes(std::size_t size);
    void timeUp();
    void write(std::string bytes);
    void writeNext();

    asio::ip::tcp::socket m_socket;
    Owner &m_owner;
    HttpTimes m_times;
    asio::steady_timer m_timer;
    std::uint64_t m_timerRound = 0; // the timer's current use; an expiry of an earlier one is stale
    HttpRequestReader m_reader;
    std::array<char, 16384> m_chunk{};
    Phase m_phase = Phase::Reading;
    std::chrono::steady_clock::time_point m_since;
    std::string m_peer;
    bool m_headChecked = false;
    bool m_headRequest = false; // HEAD: the answer goes without its body
    bool m_readEnded = false; // the caller closed its side
    std::string m_writing; // being written
    std::string m_queued; // to write after it
    bool m_closeAfterWrite = false;
    std::size_t m_lingerBytes = 0;
};

} // namespace kelvara::sim
