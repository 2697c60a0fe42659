// The C++ client against a simulated device on loopback, and against stand-ins that answer badly.

#include "DeviceOnLoopback.h"
#include "LoopbackPeer.h"
#include "device/SimulatedDevice.h"
#include "kelvara/ClientError.h"
#include "kelvara/DeviceClient.h"
#include "patients/Pacient.h"
#include "testsupport/FreePort.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

// The device under test; the library's own types are those of namespace kelvara.
using namespace kelvara::sim;

namespace {

using namespace std::chrono_literals;
using kelvara::ClientError;
using kelvara::DeviceClient;
using kelvara::ErrorKind;

// Discovery goes only to the given loopback UDP port, and requests go to tcpPort; the short ping
// interval keeps the ping test quick.
kelvara::ClientSettings settingsFor(std::uint16_t udpPort, std::uint16_t tcpPort)
{
    kelvara::ClientSettings settings;
    settings.discoveryTargets = { { "127.0.0.1", udpPort } };
    settings.devicePort = tcpPort;
    settings.discoveryTime = 1000ms;
    settings.pingInterval = 200ms;
    return settings;
}

// Searches (see kSearches) and gives what the search that found something found.
std::vector<kelvara::FoundDevice> search(DeviceClient &client)
{
    std::vector<kelvara::FoundDevice> found;
    // Stops at the first search that finds something, or after kSearches tries, in which case the
    // result is empty.
    for (int attempt = 0; attempt < kSearches && found.empty(); ++attempt) {
        found = client.findDevices();
    }
    return found;
}

// Only ClientError is caught, so any other exception ends the test. A call that throws nothing
// adds a test failure, and InvalidArgument is returned just so the function has a value.
ErrorKind kindOf(const std::function<void()> &call, std::string *message = nullptr)
{
    try {
        call();
    } catch (const ClientError &e) {
        if (message) {
            *message = e.what();
        }
        return e.kind();
    }
    ADD_FAILURE() << "no error";
    return ErrorKind::InvalidArgument;
}

// The client's callbacks, recorded.
struct Recorded {
    // The one mutex guards both the count and the messages, because the callbacks may run on
    // another thread than the test's reads.
    std::mutex mutex;
    int patientsChanged = 0;
    std::vector<std::string> errors;

    kelvara::ClientCallbacks callbacks()
    {
        kelvara::ClientCallbacks callbacks;
        callbacks.patientsChanged = [this] {
            std::lock_guard lock(mutex);
            ++patientsChanged;
        };
        callbacks.error = [this](const std::string &message) {
            std::lock_guard lock(mutex);
            errors.push_back(message);
        };
        return callbacks;
    }
    std::vector<std::string> errorsSoFar()
    {
        std::lock_guard lock(mutex);
        return errors;
    }
};

TEST(ClientAgainstDevice, AnUpdateReachesTheDeviceAndComesBackToEveryRegisteredClient)
{
    DeviceOnLoopback loopback;
    SimulatedDevice &device = loopback.device();
    DeviceClient client(settingsFor(loopback.udpPort(), loopback.tcpPort()));
    const auto found = search(client);
    ASSERT_EQ(found, (std::vector<kelvara::FoundDevice>{ { device.id(), "127.0.0.1" } }));
    client.setDevice(device.id());
    // Asked with port 0, the client still returns a nonzero port, which the unregister log line
    // below must name.
    const std::uint16_t port = client.registerClient(0, { 1 });
    EXPECT_TRUE(client.isRegistered());
    EXPECT_NE(port, 0);

    TPacient added;
    added.jmeno = "Jan";
    added.prijmeni = "Nov\xC3\xA1k";
    device.addPatient(added);
    ASSERT_TRUE(kelvara::testing::waitUntil([&] { return client.patients().size() == 1; }, 5s));

    kelvara::Patient patient = client.patients()[0];
    EXPECT_EQ(patient.prijmeni, "Nov\xC3\xA1k");
    patient.prijmeni = "Nov\xC3\xA1kov\xC3\xA1 \xE2\x82\xAC"; // beyond the device's 8-bit code page too
    patient.titulPred = "Ing.";
    patient.duvod = "kontrola \"po\" operaci\nC:\\zprava.txt"; // the device reads a request up to its first LF
    patient.stav = kelvara::PatientState::spOdbaven;
    patient.karta = kelvara::CardKind::kpJina;
    client.updatePatient(patient);

    // The device's own copy is compared field by field, so the update must reach the device
    // unchanged, the code-page-bound and LF-bearing text included.
    const TPacient stored = device.patients().at(0);
    EXPECT_EQ(stored.prijmeni, patient.prijmeni);
    EXPECT_EQ(stored.titulPred, "Ing.");
    EXPECT_EQ(stored.duvod, patient.duvod);
    EXPECT_EQ(stored.stav, TStavPacient::spOdbaven);
    EXPECT_EQ(stored.karta, TKartaPacient::kpJina);
    EXPECT_EQ(stored.getValueStr(TPacientItem::piRegistrace), patient.registrace) << "the arrival is kept";
    // The device tells every registered client, this one included, before it answers.
    EXPECT_TRUE(kelvara::testing::waitUntil([&] { return client.patients().at(0) == patient; }, 5s));

    std::string message;
    // No patient on the device has this id, so the device answers NOK, and its message follows the
    // fixed "The device refused UPDATEPATIENT: " prefix.
    patient.id = 99;
    EXPECT_EQ(kindOf([&] { client.updatePatient(patient); }, &message), ErrorKind::DeviceRefused);
    EXPECT_EQ(message, "The device refused UPDATEPATIENT: Pacient neexistuje");

    client.unregisterClient();
    EXPECT_FALSE(client.isRegistered());
    EXPECT_TRUE(loopback.waitForLogLine("Client unregistered: 127.0.0.1:" + std::to_string(port)));
}

TEST(ClientAgainstDevice, NothingSelectedAndUnknownDevices)
{
    DeviceOnLoopback loopback;
    DeviceClient client(settingsFor(loopback.udpPort(), loopback.tcpPort()));
    // The order matters. Before setDevice, registering and pinging give NoDevice. Before any
    // search, even the real id is UnknownDevice. After a search, an id that was not found is still
    // UnknownDevice.
    EXPECT_EQ(kindOf([&] { client.registerClient(0, {}); }), ErrorKind::NoDevice);
    EXPECT_EQ(kindOf([&] { client.ping(); }), ErrorKind::NoDevice);
    EXPECT_EQ(kindOf([&] { client.setDevice(loopback.device().id()); }), ErrorKind::UnknownDevice) << "no search yet";
    search(client);
    EXPECT_EQ(kindOf([&] { client.setDevice("ZZZZZZZZZZ"); }), ErrorKind::UnknownDevice);
    EXPECT_FALSE(client.isRegistered());
}

TEST(ClientAgainstDevice, ATakenNotificationPortIsAnErrorAndNothingIsRegistered)
{
    DeviceOnLoopback loopback;
    DeviceClient client(settingsFor(loopback.udpPort(), loopback.tcpPort()));
    search(client);
    client.setDevice(loopback.device().id());
    asio::io_context io;
    // An acceptor bound to port 0 takes a free port and keeps it, so the client cannot listen on
    // it.
    asio::ip::tcp::acceptor taken(io, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0));
    const std::uint16_t port = taken.local_endpoint().port();
    std::string message;
    EXPECT_EQ(kindOf([&] { client.registerClient(port, { 0 }); }, &message), ErrorKind::ListenFailed);
    EXPECT_NE(message.find(std::to_string(port)), std::string::npos) << message;
    // The failed listen leaves no client on the device and no registration in the client.
    EXPECT_TRUE(loopback.device().clients().empty());
    EXPECT_FALSE(client.isRegistered());
}

// Discovery from the simulated device, requests to a stand-in on another port.
class StandInDevice : public testing::Test
{
protected:
    DeviceOnLoopback loopback;
};

TEST_F(StandInDevice, ARegistrationThatFailsLeavesNothingListening)
{
    struct Case {
        const char *answer;
        ErrorKind kind;
        const char *message;
    } cases[] = {
        { R"({"type":"NOK","message":"Neplatny pozadavek","code":"3"})", ErrorKind::DeviceRefused,
            "The device refused REGISTER: Neplatny pozadavek" },
        { "", ErrorKind::BadReply, "The device sent no answer to REGISTER." },
        { "<html>", ErrorKind::BadReply, "The device's answer to REGISTER is no JSON object: <html>" },
        { R"({"type":"PATIENTHASH"})", ErrorKind::BadReply, "The device's answer to REGISTER is of type PATIENTHASH." },
    };
    for (const auto &c : cases) {
        // The peer writes c.answer as its whole reply; the empty case sends nothing before
        // closing.
        LoopbackPeer peer(1, [&](asio::ip::tcp::socket &socket, const std::string &) {
            asio::write(socket, asio::buffer(std::string(c.answer)));
        });
        // Discovery still comes from the simulated device, so setDevice accepts its id, while
        // every TCP request goes to the peer.
        DeviceClient client(settingsFor(loopback.udpPort(), peer.port()));
        search(client);
        client.setDevice(loopback.device().id());
        // The notification port is chosen here so portIsFree can later show that a failed
        // registration closed its listener.
        const std::uint16_t port = kelvara::testing::freeTcpPort();
        std::string message;
        EXPECT_EQ(kindOf([&] { client.registerClient(port, { 0 }); }, &message), c.kind) << c.answer;
        EXPECT_EQ(message, c.message);
        EXPECT_FALSE(client.isRegistered());
        EXPECT_TRUE(kelvara::testing::portIsFree(port)) << c.answer;
    }
}

TEST_F(StandInDevice, AFaultyPingIsReportedOnceAndTheClientGoesOn)
{
    int served = 0;
    LoopbackPeer peer(4, [&](asio::ip::tcp::socket &socket, const std::string &request) {
        ++served;
        // The first two requests get garbage. After that, a PING gets a hash reply and any other
        // request gets an empty list.
        const std::string answer = served <= 2 ? "garbage"
            : request == R"({"type":"PING"})"
            ? R"({"type":"PATIENTHASH","hash":"D41D8CD98F00B204E9800998ECF8427E","state":"normal"})"
            : R"({"type":"PATIENTLIST","patients":[]})";
        asio::write(socket, asio::buffer(answer));
    });
    DeviceClient client(settingsFor(loopback.udpPort(), peer.port()));
    Recorded recorded;
    client.setCallbacks(recorded.callbacks());
    search(client);
    client.setDevice(loopback.device().id());
    client.startPingTimer();
    ASSERT_TRUE(kelvara::testing::waitUntil(
        [&] {
            std::lock_guard lock(recorded.mutex);
            return recorded.patientsChanged == 1;
        },
        5s));
    // The timer is stopped before the errors are read, so later pings add nothing; two garbage
    // replies were served, yet exactly one error message is expected.
    client.stopPingTimer();
    EXPECT_EQ(
        recorded.errorsSoFar(), std::vector<std::string>{ "The device's answer to PING is no JSON object: garbage" });
}

} // namespace
