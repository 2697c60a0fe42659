/*
 * Runs a TCP server in a child process whose descriptor limit is low, floods it with silent
 * loopback clients, and checks that it holds at most its maximum, closes the rest at once and
 * serves again once they leave. ChildProcess drives that child over a line protocol on its
 * standard input and output: it prints "port N" once listening, answers "open" with "open X max
 * Y", "probe" with "probe ok", and ends on "quit". A second test checks in a forked child that
 * raiseDescriptorLimit lifts the soft limit to the hard one.
 */
#include "net/DescriptorLimit.h"
#include "net/tests/LoopbackClient.h"
#include "testsupport/WaitUntil.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Passed to posix_spawn so that the child inherits this process's environment.
extern char **environ;

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A child process that reads commands on its standard input and answers on its standard output.
class ChildProcess
{
public:
    // Wires the child's standard input to the read end of one pipe and its standard output to the
    // write end of another; the parent keeps only the opposite ends, so a read on m_out finds the
    // end of the stream once the child exits. posix_spawn takes arguments[0] as a path and does
    // not search PATH.
    explicit ChildProcess(const std::vector<std::string> &arguments)
    {
        int input[2];
        int output[2];
        if (pipe(input) != 0 || pipe(output) != 0) {
            throw std::runtime_error("no pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        // File actions run in order, so these closes come after both dup2 calls and leave the
        // child only its standard input and output copies.
        for (int fd : { input[0], input[1], output[0], output[1] }) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
        std::vector<char *> argv;
        for (const std::string &argument : arguments) {
            argv.push_back(const_cast<char *>(argument.c_str()));
        }
        argv.push_back(nullptr);
        const int error = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes the child's ends whether or not the spawn succeeded.
        close(input[0]);
        close(output[1]);
        m_in = input[1];
        m_out = output[0];
        if (error != 0) {
            m_pid = -1;
            throw std::runtime_error("cannot start " + arguments[0]);
        }
    }

    ~ChildProcess()
    {
        // A child still running is killed and then reaped, so it does not outlive the test as a
        // zombie.
        if (m_pid > 0 && !wait(0ms)) {
            kill(m_pid, SIGKILL);
            wait(10s);
        }
        close(m_in);
        close(m_out);
    }

    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    void writeLine(const std::string &line)
    {
        const std::string bytes = line + "\n";
        ASSERT_EQ(write(m_in, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The next line, or nothing when none comes within `limit` or the child has closed its output.
    std::optional<std::string> readLine(std::chrono::milliseconds limit)
    {
        // Bytes after the first LF stay in m_buffer for the next call; the poll timeout is
        // recomputed on each pass, so all reads together stay within `limit`.
        const auto deadline = Clock::now() + limit;
        for (;;) {
            if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready{ m_out, POLLIN, 0 };
            // A poll result of zero (timeout) or below (error) both give no line.
            if (left <= 0ms || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char bytes[256];
            const ssize_t count = read(m_out, bytes, sizeof bytes);
            // A read of 0 is the end of the stream: the child closed its output or exited.
            if (count <= 0) {
                return std::nullopt;
            }
            m_buffer.append(bytes, static_cast<std::size_t>(count));
        }
    }

    // The status that waitpid reports once the child has ended, or nothing when it is still running
    // after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit)
    {
        // The status is kept because waitpid can reap a child only once; a later waitpid for the
        // same pid would not report it again.
        if (m_status) {
            return m_status;
        }
        const bool ended = testing::waitUntil(
            [&] {
                int status = 0;
                if (waitpid(m_pid, &status, WNOHANG) != m_pid) {
                    return false;
                }
                m_status = status;
                return true;
            },
            limit, 20ms);
        return ended ? m_status : std::nullopt;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
    std::optional<int> m_status;
};

struct Occupancy {
    std::size_t open = 0;
    std::size_t max = 0;
};

// Throws rather than returning a default, so a child that stops answering fails the waitUntil
// loops that call it instead of looking like zero open connections.
Occupancy query(ChildProcess &child)
{
    child.writeLine("open");
    const auto answer = child.readLine(20s);
    if (!answer) {
        throw std::runtime_error("the server process does not answer");
    }
    std::istringstream words(*answer);
    std::string open;
    std::string max;
    Occupancy occupancy;
    words >> open >> occupancy.open >> max >> occupancy.max;
    if (open != "open" || max != "max") {
        throw std::runtime_error("unexpected answer: " + *answer);
    }
    return occupancy;
}

// Whether the server has closed `socket`: a read that does not wait finds the end of the stream.
bool closedByServer(tcp::socket &socket)
{
    char byte = 0;
    asio::error_code error;
    // In non-blocking mode would_block means the connection is open and silent; end of stream or a
    // reset gives another error, meaning the server closed it. A byte actually read gives no error
    // and counts as open.
    socket.non_blocking(true);
    socket.read_some(asio::buffer(&byte, 1), error);
    return error && error != asio::error::would_block;
}

// A process whose descriptors are few: silent clients take what the server may give them, the
// connections past that are closed at once, and the process keeps the descriptors it needs for
// itself (a thread of the window toolkit's kind, a pipe). Once the clients leave, it serves again.
TEST(TcpServerDescriptorLimit, SilentClientsPastTheLimitAreClosedAndTheProcessGoesOn)
{
    // With a limit of 256 the child's maximum is below 256, so 400 clients leave at least 145 past
    // it; this process needs 400 sockets of its own plus some spare, hence the skip below 464.
    constexpr std::size_t kChildLimit = 256;
    constexpr std::size_t kIdleClients = 400;
    raiseDescriptorLimit();
    const auto ownLimit = descriptorLimit();
    if (ownLimit && *ownLimit < kIdleClients + 64) {
        GTEST_SKIP() << "this process may open only " << *ownLimit << " descriptors";
    }

    ChildProcess child({ LOW_LIMIT_SERVER, std::to_string(kChildLimit) });
    const auto portLine = child.readLine(30s);
    ASSERT_TRUE(portLine) << "the server process did not start";
    ASSERT_EQ(portLine->rfind("port ", 0), 0u) << *portLine;
    const auto port = static_cast<std::uint16_t>(std::stoul(portLine->substr(5)));
    const std::size_t max = query(child).max;
    ASSERT_GE(max, 1u);
    // A maximum equal to the limit would leave the child no descriptors for its own pipes and
    // threads.
    ASSERT_LT(max, kChildLimit) << "the limit leaves no reserve for the program";

    asio::io_context io;
    std::vector<tcp::socket> clients;
    clients.reserve(kIdleClients);
    for (std::size_t i = 0; i < kIdleClients; ++i) {
        clients.emplace_back(io).connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }
    EXPECT_TRUE(testing::waitUntil([&] { return query(child).open == max; }, 30s, 50ms))
        << "open: " << query(child).open;
    std::size_t closed = 0;
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            for (auto &client : clients) {
                if (client.is_open() && closedByServer(client)) {
                    client.close();
                    ++closed;
                }
            }
            // For example, with max 200 the loop ends once 200 of the 400 clients have been found
            // closed; the next check requires exactly that count, not more.
            return closed >= kIdleClients - max;
        },
        30s, 50ms));
    EXPECT_EQ(closed, kIdleClients - max) << "every connection past the maximum, and only those, is closed";

    // An empty reply is a connection closed before any answer was written.
    EXPECT_EQ(roundTrip(port, R"({"type":"GETSTATE"})", "127.0.0.1", 20s), "")
        << "a further client is closed at once, without a reply";
    // Shows that the child can still use descriptors for its own work while every connection slot
    // is held.
    child.writeLine("probe");
    EXPECT_EQ(child.readLine(30s), "probe ok");
    EXPECT_EQ(query(child).open, max) << "the silent clients are still held";

    // Destroying the sockets closes them, and the server's count must fall to zero.
    clients.clear();
    EXPECT_TRUE(testing::waitUntil([&] { return query(child).open == 0; }, 30s, 50ms));
    // A full request that gets its OK shows the freed slots are served again.
    EXPECT_EQ(roundTrip(port, R"({"type":"REGISTER","port":5000,"queues":[1]})", "127.0.0.1", 20s), R"({"type":"OK"})");

    child.writeLine("quit");
    const auto status = child.wait(30s);
    ASSERT_TRUE(status) << "the server process did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << "the server process was ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST(DescriptorLimit, RaiseTakesTheSoftLimitUpToTheHardLimit)
{
    // In a child, so that this process keeps its limits.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        // The hard limit is capped at 4096, which an unprivileged process may lower, so the
        // expected value is known and small.
        const rlim_t hard = std::min<rlim_t>(limit.rlim_max, 4096);
        limit = { 64, hard };
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || descriptorLimit() != 64u) {
            // _exit ends the child without running the parent's atexit handlers or flushing test
            // output it inherited.
            _exit(2);
        }
        raiseDescriptorLimit();
        _exit(descriptorLimit() == hard ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the limits could not be set up; 1: the soft limit was not raised";
}

} // namespace

} // namespace kelvara::sim
