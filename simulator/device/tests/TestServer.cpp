#include "device/tests/TestServer.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace kelvara::sim {

LogRecorder::LogRecorder(LogJournal &journal)
    : m_journal(journal)
{
}

std::vector<std::string> LogRecorder::Lines() const
{
    std::vector<std::string> lines;
    for (auto &entry : m_journal.Read(m_taken, SIZE_MAX)) {
        lines.push_back(std::move(entry.text));
    }
    return lines;
}

std::size_t LogRecorder::Count(const std::string &line) const
{
    const auto lines = Lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

bool LogRecorder::WaitFor(const std::string &line, std::size_t count, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::uint64_t seen = m_taken;
    std::size_t found = 0;
    while (true) {
        for (const auto &entry : m_journal.Read(seen, SIZE_MAX)) {
            found += entry.text == line ? 1 : 0;
            seen = entry.seq;
        }
        if (found >= count) {
            return true;
        }
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !m_journal.WaitForEntryAfter(seen, left)) {
            return false;
        }
    }
}

std::vector<std::string> LogRecorder::Take()
{
    auto lines = Lines();
    m_taken += lines.size();
    return lines;
}

DeviceSettings LoopbackSettings(std::uint16_t tcpPort, std::uint16_t udpPort)
{
    DeviceSettings settings;
    settings.listenAddress = "127.0.0.1";
    settings.tcpPort = tcpPort;
    settings.udpPort = udpPort;
    return settings;
}

TestServer::TestServer(std::uint16_t port)
    : device(LoopbackSettings(port))
    , registry(device.RegisteredClients())
    , state(device.StateRef())
    , service(device.Requests())
    , server(device.TCPServer())
    , log(device.Journal())
{
    device.Start();
}

std::vector<std::string> TestServer::ExchangeAndLog(
    std::string_view bytes, std::string *reply, const std::string &fromAddress)
{
    const std::size_t before = log.Count(kDisconnected);
    const auto answer = Exchange(Port(), bytes, fromAddress);
    if (!answer) {
        throw std::runtime_error("the server did not close the connection");
    }
    if (reply != nullptr) {
        *reply = *answer;
    }
    if (!log.WaitFor(kDisconnected, before + 1)) {
        throw std::runtime_error("the disconnection was not logged");
    }
    return log.Take();
}

Served ServeDirectly(SimulatedDevice &device, std::string_view request, const std::string &peerAddress)
{
    Served served;
    const std::uint64_t before = device.Journal().LastSeq();
    const Response response = device.Requests().ServeRequest(request, peerAddress);
    if (response.verdict != RequestVerdict::MalformedMember) {
        std::string scratch;
        served.reply = std::string(ReplyBytes(response, scratch));
    }
    for (auto &entry : device.Journal().Read(before, SIZE_MAX)) {
        served.lines.push_back(std::move(entry.text));
    }
    return served;
}

void RegisterDirectly(ClientRegistry &registry, const std::string &ip, std::int32_t port)
{
    TRegisteredClient client;
    client.ip = ip;
    client.port = port;
    registry.Append(client);
}

std::optional<std::string> Exchange(
    std::uint16_t port, std::string_view bytes, const std::string &fromAddress, std::chrono::milliseconds limit)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.open(asio::ip::tcp::v4());
    socket.bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4(fromAddress), 0));
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    if (!bytes.empty()) {
        // The server reads one receipt only and may close before the rest has been written.
        asio::error_code ignored;
        asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ignored);
    }
    std::string reply;
    bool closed = false;
    asio::async_read(
        socket, asio::dynamic_buffer(reply), [&](const asio::error_code &, std::size_t) { closed = true; });
    io.run_for(limit);
    if (!closed) {
        return std::nullopt;
    }
    return reply;
}

ClientLoad::ClientLoad(std::uint16_t port, std::string request, int idle, int senders)
{
    for (int i = 0; i < idle; ++i) {
        m_idle.emplace_back(m_io).connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }
    for (int t = 0; t < senders; ++t) {
        m_senders.emplace_back([this, port, request] {
            for (int i = 0; i < 2000 && !m_stopping; ++i) {
                try {
                    const auto reply = Exchange(port, request, "127.0.0.1", std::chrono::seconds(5));
                    m_answered += reply && !reply->empty() ? 1 : 0;
                } catch (const std::exception &) {
                    // refused once the server has stopped
                }
            }
        });
    }
}

ClientLoad::~ClientLoad()
{
    Stop();
}

void ClientLoad::Stop()
{
    m_stopping = true;
    for (auto &sender : m_senders) {
        if (sender.joinable()) {
            sender.join();
        }
    }
}

} // namespace kelvara::sim
