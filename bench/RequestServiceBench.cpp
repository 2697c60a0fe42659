// Round trips through the request service over loopback: connect, one request, the reply, the
// close, with every log line handed to a main thread as the window does. Shows the request rate a
// client sees, alone and with several clients at once.
#include "ClientRegistry.h"
#include "DeviceState.h"
#include "MainThreadHandoff.h"
#include "RegisteredClient.h"
#include "RequestService.h"
#include "TcpServer.h"

#include <asio.hpp>
#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

// A started server whose main thread does nothing but append log lines, like an idle window.
class BenchServer
{
public:
    BenchServer()
    {
        std::promise<std::uint16_t> port;
        m_main = std::thread([this, &port] {
            MainThreadHandoff handoff([] {});
            ClientRegistry registry;
            TRegisteredClient client;
            client.ip = "127.0.0.1";
            client.port = 1;
            registry.Append(client);
            DeviceState state;
            state.Set("normal");
            std::string log;
            RequestService service(
                registry, state, [&](const std::string &line) { handoff.runAndWait([&] { log += "\r\n" + line; }); });
            TcpServer server(
                "", 0, [&](TcpConnection &connection) { service.ServeConnection(connection); }, handoff);
            server.Start();
            port.set_value(server.Port());
            handoff.drainUntil([this] { return m_stopping.load(); });
            server.Stop();
        });
        m_port = port.get_future().get();
    }

    ~BenchServer()
    {
        m_stopping = true;
        m_main.join();
    }

    std::uint16_t Port() const { return m_port; }

private:
    std::atomic<bool> m_stopping = false;
    std::thread m_main;
    std::uint16_t m_port = 0;
};

BenchServer &Server()
{
    static BenchServer server;
    return server;
}

std::string RoundTrip(std::uint16_t port, const std::string &request)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    asio::write(socket, asio::buffer(request));
    std::string reply;
    asio::error_code end;
    asio::read(socket, asio::dynamic_buffer(reply), end);
    return reply;
}

void GetState(benchmark::State &state)
{
    const auto port = Server().Port();
    for (auto _ : state) {
        benchmark::DoNotOptimize(RoundTrip(port, "{\"type\":\"GETSTATE\"}\r\n"));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(GetState)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void InvalidRequest(benchmark::State &state)
{
    const auto port = Server().Port();
    for (auto _ : state) {
        benchmark::DoNotOptimize(RoundTrip(port, "not json\r\n"));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(InvalidRequest)->Threads(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
