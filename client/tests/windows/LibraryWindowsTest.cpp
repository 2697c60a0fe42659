// The client library on Windows: loaded by the demo's bindings from the program's folder, driven
// against a stand-in device on loopback that this program runs itself. GoogleTest is not at hand
// for the cross compilers, so the program checks itself: it prints every failure, closes with
// "N passed, M failed" and exits non-zero when anything failed.

#include "KelvaraInterface.h"
#include "KelvaraResults.h"
#include "common/JsonParser.h"

#include <asio.hpp>

#include <stdlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kelvara;
using namespace kelvara::demo;

namespace {

using namespace std::chrono_literals;

// Counts of check() outcomes; main prints them and chooses the exit code from `failed`.
int passed = 0;
int failed = 0;

// A failure is printed under its own `what` and the run goes on, so one run reports every failed
// expectation.
void check(bool condition, const std::string &what)
{
    if (condition) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

// What the library told the host.
struct Host {
    // Guards every field below: the callbacks take it before changing anything, and waitFor
    // evaluates its condition under it.
    std::mutex mutex;
    std::condition_variable changed;
    int patientsChanged = 0;
    std::vector<std::int32_t> states;
    std::vector<std::string> errors;

    bool waitFor(const std::function<bool()> &condition)
    {
        std::unique_lock lock(mutex);
        // The condition is tested again after each notify_all; a false result after ten seconds
        // lets a callback that never comes fail its check instead of hanging the program.
        return changed.wait_for(lock, 10s, condition);
    }
};

void KELVARA_STDCALL onChanged(void *payload)
{
    // The payload is the Host pointer that followTheDevice passed when it registered this
    // callback.
    auto *host = static_cast<Host *>(payload);
    std::lock_guard lock(host->mutex);
    ++host->patientsChanged;
    host->changed.notify_all();
}

// Records each reported state in arrival order; the double argument is not used.
void KELVARA_STDCALL onStateChanged(void *payload, std::int32_t aState, double)
{
    auto *host = static_cast<Host *>(payload);
    std::lock_guard lock(host->mutex);
    host->states.push_back(aState);
    host->changed.notify_all();
}

void KELVARA_STDCALL onError(void *payload, char *AMessage)
{
    auto *host = static_cast<Host *>(payload);
    std::lock_guard lock(host->mutex);
    // The message is copied into a std::string, so the host keeps it after the callback returns.
    host->errors.push_back(AMessage);
    host->changed.notify_all();
}

// A device on 127.0.0.1 that answers one discovery request and serves REGISTER, UNREGISTER, PING
// and GETPATIENTS, one request per connection, until destroyed.
class StandInDevice
{
public:
    // Both sockets bind to port 0 on loopback, so the system picks free ports, which udpPort() and
    // tcpPort() report.
    StandInDevice()
        : m_udp(m_io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0))
        , m_tcp(m_io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0))
    {
        // Only one receive is armed, so only the first discovery datagram is answered; the reply
        // goes to the endpoint that sent it.
        m_udp.async_receive_from(asio::buffer(m_datagram), m_sender, [this](std::error_code error, std::size_t) {
            if (!error) {
                m_udp.send_to(
                    asio::buffer(std::string(R"({"type":"DISCOVER_RESPONSE","ip":"","mac":"WINEDEVICE"})")), m_sender);
            }
        });
        // The first accept is queued before the thread starts, so io_context::run() has work and
        // does not return at once.
        acceptNext();
        m_thread = std::thread([this] { m_io.run(); });
    }

    ~StandInDevice()
    {
        // stop() makes run() return with an accept still pending; the join keeps handlers from
        // running on members being destroyed.
        m_io.stop();
        m_thread.join();
    }

    std::uint16_t udpPort() const { return m_udp.local_endpoint().port(); }
    std::uint16_t tcpPort() const { return m_tcp.local_endpoint().port(); }
    int registeredPort() const { return m_registeredPort; }

private:
    // The accept is armed again after every connection, failed ones included, so the device keeps
    // accepting until it is stopped.
    void acceptNext()
    {
        m_tcp.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
            if (!error) {
                serve(socket);
            }
            acceptNext();
        });
    }

    // Runs on the io thread and blocks there, so connections are served one at a time; whatever a
    // single read_some returns is parsed as the whole request.
    void serve(asio::ip::tcp::socket &socket)
    {
        std::array<char, 16384> receipt;
        std::error_code error;
        const std::size_t length = socket.read_some(asio::buffer(receipt), error);
        const auto request = parseJson(std::string_view(receipt.data(), length));
        // The type is empty when the request does not parse or has no "type"; such a request gets
        // the same OK reply as UNREGISTER.
        const std::string type = request && request->find("type") ? request->find("type")->text() : "";
        std::string reply = R"({"type":"OK"})";
        if (type == "REGISTER") {
            m_registeredPort = std::stoi(request->find("port")->text());
        } else if (type == "PING") {
            reply = R"({"type":"PATIENTHASH","hash":"0123","state":"normal"})";
        } else if (type == "GETPATIENTS") {
            reply = R"({"type":"PATIENTLIST","patients":[{"id":2,"firstName":"??rka","lastName":"Novak"}]})";
        }
        // A write error is left in `error` and ignored; the connection closes when the handler's
        // socket is destroyed.
        asio::write(socket, asio::buffer(reply), error);
    }

    asio::io_context m_io;
    asio::ip::udp::socket m_udp;
    asio::ip::tcp::acceptor m_tcp;
    std::array<char, 8192> m_datagram;
    asio::ip::udp::endpoint m_sender;
    // Atomic because it is written on the io thread and read on the test thread; it stays 0 until
    // a REGISTER arrives.
    std::atomic<int> m_registeredPort = 0;
    std::thread m_thread;
};

// Sends a notification as the device does: a connection of its own, closed after the message.
void notify(int port, const std::string &message)
{
    // Connect and write block and throw on failure, which main counts as a failure; closing the
    // socket at the end of scope ends the message.
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)));
    asio::write(socket, asio::buffer(message));
}

void followTheDevice()
{
    StandInDevice device;
    _putenv_s("KELVARA_DISCOVERY_HOSTS", ("127.0.0.1:" + std::to_string(device.udpPort())).c_str());
    _putenv_s("KELVARA_DEVICE_TCP_PORT", std::to_string(device.tcpPort()).c_str());

    Host host;
    void *comm = createCommunicationHandle();
    void *callbacks = createCallbackHandle();
    setPatientsChangedCallback(callbacks, onChanged, &host);
    setStateChangedCallback(callbacks, onStateChanged, &host);
    setErrorCallback(callbacks, onError, &host);
    // The callbacks are attached before any device traffic, so later notifications and errors
    // reach `host`.
    check(setCallbackForComm(comm, callbacks) == kKelvaraOk, "setCallbackForComm");

    PStringArray ids = nullptr;
    std::int32_t count = 0;
    check(findDevices(comm, &ids, &count) == kKelvaraOk, "findDevices");
    // The && keeps ids from being indexed when nothing was found, and the following `if` does the
    // same for setDevice.
    check(count == 1 && std::string((*ids)[0]) == "WINEDEVICE", "the stand-in is found");
    if (count == 1) {
        check(setDevice(comm, (*ids)[0]) == kKelvaraOk, "setDevice");
    }
    // Takes the variable's address so it can reset it; the next check expects nullptr.
    freeStringArray(&ids, count);
    check(ids == nullptr, "freeStringArray clears the variable");

    // A writable array, because registerClient takes a char pointer.
    char queues[] = "0";
    check(registerClient(comm, 0, queues) == kKelvaraOk, "registerClient");
    check(device.registeredPort() > 0, "REGISTER names the listening port");
    // The notification goes to the port that REGISTER named, as a separate connection, and the
    // test expects "break" to reach the host as state 1.
    notify(device.registeredPort(), R"({"type":"STATE","state":"break","until":"0"})");
    check(host.waitFor([&] { return !host.states.empty(); }) && host.states[0] == 1, "a STATE notification");

    check(startPingTimer(comm) == kKelvaraOk, "startPingTimer");
    check(host.waitFor([&] { return host.patientsChanged > 0; }), "the ping fetches the list");
    PPacientArray patients = nullptr;
    check(getPat(comm, &patients, &count) == kKelvaraOk && count == 1, "getPat");
    if (count == 1) {
        check((*patients)[0]->id == 2 && std::string((*patients)[0]->jmeno) == "??rka", "the patient record");
    }
    freePatients(patients, count);
    check(stopPingTimer(comm) == kKelvaraOk, "stopPingTimer");
    check(unRegisterClient(comm) == kKelvaraOk, "unRegisterClient");

    char unknown[] = "NOSUCHDEVICE";
    // A name missing from the last findDevices result must be refused and also reported through
    // the error callback with this exact text.
    check(setDevice(comm, unknown) == kKelvaraUnknownDevice, "an unknown device is refused");
    check(host.waitFor([&] { return !host.errors.empty(); })
            && host.errors.back() == "The last search found no device \"NOSUCHDEVICE\".",
        "the error callback");
    check(deleteCommunicationHandle(comm) == kKelvaraOk, "deleteCommunicationHandle");
    check(deleteCallbackHandle(callbacks) == kKelvaraOk, "deleteCallbackHandle");
    // A second delete of the same pointer must give kKelvaraInvalidHandle.
    check(deleteCommunicationHandle(comm) == kKelvaraInvalidHandle, "a deleted handle is refused");
}

} // namespace

int main()
{
    try {
        followTheDevice();
    } catch (const std::exception &e) {
        check(false, std::string("exception: ") + e.what());
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
