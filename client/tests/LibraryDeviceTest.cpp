// The shared library's exports against a simulated device on loopback, as a host uses them.

#include "DeviceOnLoopback.h"
#include "KelvaraLib.h"
#include "testsupport/FreePort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One patient as getPat handed it out, texts as the bytes received.
struct Record {
    // Compared with the defaulted ==, so every field must match, stav and karta included.
    std::int32_t id;
    std::string jmeno;
    std::string prijmeni;
    std::int32_t stav;
    std::int32_t karta;

    bool operator==(const Record &) const = default;
};

// Copies the patients from getPat's array into values and frees the array right away, so the
// records do not depend on the library's buffer; with a count below 1 the loop does nothing.
std::vector<Record> takePatients(void *comm)
{
    PPacientArray patients = nullptr;
    std::int32_t count = -1;
    EXPECT_EQ(getPat(comm, &patients, &count), kKelvaraOk);
    std::vector<Record> records;
    for (std::int32_t i = 0; i < count; ++i) {
        // Each element of the array is a pointer to one TPacient, so it is dereferenced a second
        // time.
        const TPacient &p = *(*patients)[i];
        records.push_back({ p.id, p.jmeno, p.prijmeni, p.stav, p.karta });
    }
    freePatients(patients, count);
    return records;
}

// Searches (see kSearches), expects exactly the one device and selects it.
void selectDevice(void *comm, DeviceOnLoopback &loopback)
{
    // Points discovery at the simulated device's UDP port and the connection at its TCP port.
    // These variables belong to the whole process, so the fixture's TearDown puts discovery back.
    setenv("KELVARA_DISCOVERY_HOSTS", ("127.0.0.1:" + std::to_string(loopback.udpPort())).c_str(), 1);
    setenv("KELVARA_DEVICE_TCP_PORT", std::to_string(loopback.tcpPort()).c_str(), 1);
    PStringArray ids = nullptr;
    std::int32_t count = 0;
    // Searches again only while nothing was found. An empty result is freed before the next search
    // overwrites ids, and a found list is kept for the checks below.
    for (int search = 0; search < kSearches && count == 0; ++search) {
        ASSERT_EQ(findDevices(comm, &ids, &count), kKelvaraOk);
        if (count == 0) {
            freeStringArray(&ids, count);
        }
    }
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::string((*ids)[0]), loopback.id());
    // The id passed to setDevice is the string from the search, used before that list is freed.
    ASSERT_EQ(setDevice(comm, (*ids)[0]), kKelvaraOk);
    freeStringArray(&ids, count);
    EXPECT_EQ(ids, nullptr);
}

// A host that records what the library tells it. Its patients-changed callback fetches the list at
// once, as the demo's does (there on its main thread).
class Host
{
public:
    // All three callbacks get this object as their payload, so a Host must stay at its address and
    // stay alive as long as its handles are live.
    Host()
        : comm(createCommunicationHandle())
        , callbacks(createCallbackHandle())
    {
        EXPECT_EQ(setPatientsChangedCallback(callbacks, onChanged, this), kKelvaraOk);
        EXPECT_EQ(setStateChangedCallback(callbacks, onStateChanged, this), kKelvaraOk);
        EXPECT_EQ(setErrorCallback(callbacks, onError, this), kKelvaraOk);
        EXPECT_EQ(setCallbackForComm(comm, callbacks), kKelvaraOk);
    }

    // Unregisters, stops the ping and deletes, in that order. The results are ignored because the
    // test may have done some of this already or the device may be gone.
    ~Host()
    {
        unRegisterClient(comm);
        stopPingTimer(comm);
        deleteCommunicationHandle(comm);
        deleteCallbackHandle(callbacks);
    }

    void selectTheDevice(DeviceOnLoopback &loopback) { selectDevice(comm, loopback); }

    // Waits until `condition` holds on what was recorded.
    bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds limit = 10s)
    {
        std::unique_lock lock(mutex);
        // condition runs under mutex, the lock the callbacks take, so it may read the recorded
        // vectors directly.
        return changed.wait_for(lock, limit, condition);
    }

    // Called by the library; it calls getPat from inside the callback and takes the host's mutex
    // only afterwards, so the fetch never runs while that lock is held.
    static void KELVARA_STDCALL onChanged(void *payload)
    {
        auto *host = static_cast<Host *>(payload);
        const std::vector<Record> list = takePatients(host->comm);
        std::lock_guard lock(host->mutex);
        host->lists.push_back(list);
        host->changed.notify_all();
    }

    static void KELVARA_STDCALL onStateChanged(void *payload, std::int32_t aState, double aUntil)
    {
        auto *host = static_cast<Host *>(payload);
        std::lock_guard lock(host->mutex);
        host->states.push_back(aState);
        host->untils.push_back(aUntil);
        host->changed.notify_all();
    }

    static void KELVARA_STDCALL onError(void *payload, char *AMessage)
    {
        auto *host = static_cast<Host *>(payload);
        std::lock_guard lock(host->mutex);
        host->errors.push_back(AMessage);
        host->errorThreads.push_back(std::this_thread::get_id());
        host->changed.notify_all();
    }

    void *const comm;
    void *const callbacks;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<Record>> lists; // the list at every patients-changed callback
    std::vector<std::int32_t> states;
    std::vector<double> untils;
    std::vector<std::string> errors;
    // errorThreads[i] is the thread that delivered errors[i]; both vectors grow together under
    // mutex.
    std::vector<std::thread::id> errorThreads;

    // The errors that came on the calling thread (`fromExports`) or on the library's.
    std::vector<std::string> errorsFrom(bool fromExports)
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> selected;
        for (std::size_t i = 0; i < errors.size(); ++i) {
            // The test's own thread is the one that calls the exports, so a match means the error
            // was reported inside an export.
            if ((errorThreads[i] == std::this_thread::get_id()) == fromExports) {
                selected.push_back(errors[i]);
            }
        }
        return selected;
    }
};

class LibraryAgainstDevice : public testing::Test
{
protected:
    void TearDown() override { setenv("KELVARA_DISCOVERY_HOSTS", "127.0.0.1", 1); }

    // Built before each test and destroyed after it, so every test gets its own freshly started
    // device.
    DeviceOnLoopback loopback;
};

TEST_F(LibraryAgainstDevice, FindRegisterAndFollowTheDevice)
{
    Host host;
    host.selectTheDevice(loopback);
    // A port that is free at this moment, so the device's record of the client can be checked
    // against it.
    const std::uint16_t port = kelvara::testing::freeTcpPort();
    char queues[] = "0, 3";
    ASSERT_EQ(registerClient(host.comm, port, queues), kKelvaraOk);
    // The device lists one client at that port with both queues, so a space after the comma in "0,
    // 3" is accepted.
    const auto clients = loopback.clients();
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].port, port);
    EXPECT_EQ(clients[0].queues, (std::vector<std::int32_t>{ 0, 3 }));

    // The first ping tells the state and the (empty) list.
    ASSERT_EQ(startPingTimer(host.comm), kKelvaraOk);
    ASSERT_TRUE(host.waitFor([&] { return !host.states.empty() && !host.lists.empty(); }));
    // The first ping reports state 0 once, together with an empty list.
    EXPECT_EQ(host.states, std::vector<std::int32_t>{ 0 });
    EXPECT_EQ(host.lists[0], std::vector<Record>{});
    // Notifications alone from here, so that each change is seen arriving by its own way.
    ASSERT_EQ(stopPingTimer(host.comm), kKelvaraOk);

    // The operator's patient arrives through the notification, in Windows-1250...
    loopback.addPatient("\xC5\xA0\xC3\xA1rka",
        "\xC4\x8C"
        "ern\xC3\xA1"); // Šárka Černá
    // Expected with id 2, stav 0 and karta 2, and the names as the bytes the library hands to
    // hosts.
    const Record sarka{ 2, "\x8A\xE1rka",
        "\xC8"
        "ern\xE1",
        0, 2 };
    // The second list comes from the notification, since the ping is stopped and nothing else can
    // add one.
    ASSERT_TRUE(host.waitFor([&] { return host.lists.size() == 2; }));
    EXPECT_EQ(host.lists.back(), std::vector<Record>{ sarka });

    // Break arrives as 1 with an until of 0, and Off arrives as 2, through the notification alone.
    loopback.setState(kelvara::sim::OperatingState::Break);
    ASSERT_TRUE(host.waitFor([&] { return host.states.size() == 2; }));
    EXPECT_EQ(host.states.back(), 1);
    EXPECT_EQ(host.untils.back(), 0.0);
    loopback.setState(kelvara::sim::OperatingState::Off);
    ASSERT_TRUE(host.waitFor([&] { return host.states.size() == 3; }));
    EXPECT_EQ(host.states.back(), 2);

    // The ping sees the list's new hash and fetches the list again. The device's answers carry only
    // ASCII; the texts stay whole. The state it sees it has been told already.
    ASSERT_EQ(startPingTimer(host.comm), kKelvaraOk);
    // The third list comes from the ping, because the list's hash changed after the ping last
    // looked. The state is already known from the notifications, so it causes no further callback.
    ASSERT_TRUE(host.waitFor([&] { return host.lists.size() == 3; }));
    EXPECT_EQ(host.lists.back(), std::vector<Record>{ sarka });
    // Another second and a half of pinging must add neither a list nor a state, since nothing
    // changed.
    std::this_thread::sleep_for(1500ms);
    {
        std::lock_guard lock(host.mutex);
        EXPECT_EQ(host.lists.size(), 3u) << "an unchanged list was told again";
        EXPECT_EQ(host.states.size(), 3u) << "the ping repeated a state it had been told";
        EXPECT_TRUE(host.errors.empty()) << host.errors.front();
    }

    EXPECT_EQ(unRegisterClient(host.comm), kKelvaraOk);
    // The device's own log line shows that the unregister reached it before its client list is
    // checked.
    EXPECT_TRUE(loopback.waitForLogLine("Client unregistered: 127.0.0.1:" + std::to_string(port)));
    EXPECT_TRUE(loopback.clients().empty());
    // Once unregistered, the library no longer holds the notification port.
    EXPECT_TRUE(kelvara::testing::portIsFree(port));
    EXPECT_EQ(unRegisterClient(host.comm), kKelvaraOk) << "a second time does nothing";
}

TEST_F(LibraryAgainstDevice, PatientsArriveThroughThePingAlone)
{
    Host registered;
    registered.selectTheDevice(loopback);
    char queues[] = "0";
    ASSERT_EQ(registerClient(registered.comm, 0, queues), kKelvaraOk);
    // A second host at the same address shares the registration; it only pings.
    Host pinging;
    pinging.selectTheDevice(loopback);
    // This host never registers, so every list it sees comes from its own ping.
    ASSERT_EQ(startPingTimer(pinging.comm), kKelvaraOk);
    ASSERT_TRUE(pinging.waitFor([&] { return !pinging.lists.empty(); }));

    loopback.addPatient("Jan", "Novak");
    // The limit here is shorter than the default ten seconds.
    ASSERT_TRUE(pinging.waitFor([&] { return pinging.lists.size() == 2; }, 3s));
    EXPECT_EQ(pinging.lists.back(), (std::vector<Record>{ { 2, "Jan", "Novak", 0, 2 } }));
    // Beyond ASCII the device's answers have "?".
    loopback.addPatient("\xC5\xA0\xC3\xA1rka", "Nov\xC3\xA1");
    ASSERT_TRUE(pinging.waitFor([&] { return pinging.lists.size() == 3; }, 3s));
    EXPECT_EQ(pinging.lists.back().back(), (Record{ 3, "??rka", "Nov?", 0, 2 }));
}

TEST_F(LibraryAgainstDevice, AStoppedDeviceGivesErrorsAndALaterRegistrationWorks)
{
    Host host;
    host.selectTheDevice(loopback);
    char queues[] = "0";
    ASSERT_EQ(registerClient(host.comm, 0, queues), kKelvaraOk);
    ASSERT_EQ(startPingTimer(host.comm), kKelvaraOk);
    ASSERT_TRUE(host.waitFor([&] { return !host.lists.empty(); }));

    // Stopping keeps the device's ports, so the refused address in the messages is the one that
    // works again after start().
    loopback.stop();
    const std::string refused = "127.0.0.1:" + std::to_string(loopback.tcpPort());
    ASSERT_TRUE(host.waitFor([&] { return !host.errors.empty(); }, 3s)) << "the ping reports the device gone";
    // The first error from the library's thread is the ping's, and it names the address that
    // refused the connection.
    EXPECT_NE(host.errorsFrom(false).at(0).find(refused), std::string::npos) << host.errors[0];

    // Both exports fail with DeviceUnreachable. The unregister message names the UNREGISTER
    // request, and the register message names the refusing address.
    EXPECT_EQ(unRegisterClient(host.comm), kKelvaraDeviceUnreachable);
    EXPECT_EQ(registerClient(host.comm, 0, queues), kKelvaraDeviceUnreachable);
    const auto fromExports = host.errorsFrom(true);
    ASSERT_EQ(fromExports.size(), 2u) << "each failing export tells the error callback";
    EXPECT_NE(fromExports[0].find("UNREGISTER"), std::string::npos) << fromExports[0];
    EXPECT_NE(fromExports[1].find(refused), std::string::npos) << fromExports[1];

    // The ping goes on failing in the same way, which it does not repeat.
    const std::size_t pingErrors = host.errorsFrom(false).size();
    std::this_thread::sleep_for(1500ms);
    // The ping keeps failing in the same way throughout, but its error count does not grow.
    EXPECT_EQ(host.errorsFrom(false).size(), pingErrors);

    // The device comes back on the same ports, so registering again works without another search.
    loopback.start();
    ASSERT_EQ(registerClient(host.comm, 0, queues), kKelvaraOk);
    const std::size_t before = host.lists.size();
    loopback.addPatient("Jan", "Novak");
    ASSERT_TRUE(host.waitFor([&] { return host.lists.size() > before; }));
    // Id 2 again: the restarted device's list holds only this new patient.
    EXPECT_EQ(host.lists.back(), (std::vector<Record>{ { 2, "Jan", "Novak", 0, 2 } }));
}

TEST_F(LibraryAgainstDevice, ATakenNotificationPortIsReported)
{
    Host host;
    host.selectTheDevice(loopback);
    Host other;
    other.selectTheDevice(loopback);
    char queues[] = "0";
    const std::uint16_t port = kelvara::testing::freeTcpPort();
    ASSERT_EQ(registerClient(other.comm, port, queues), kKelvaraOk);
    // Listening on a port the other host already holds fails with ListenFailed, and that failure
    // is reported once, from inside the export, through this host's own error callback.
    EXPECT_EQ(registerClient(host.comm, port, queues), kKelvaraListenFailed);
    const auto errors = host.errorsFrom(true);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Cannot listen for notifications on port " + std::to_string(port)), std::string::npos)
        << errors[0];
    EXPECT_EQ(loopback.clients().size(), 1u) << "the failed registration reached the device";
}

// A host whose callbacks wait for its main thread (as the demo's do) while that main thread stops,
// unregisters and deletes: nothing waits for the callback, and nothing is used after it is freed.
TEST_F(LibraryAgainstDevice, AHostWaitingInACallbackForItsMainThreadCannotDeadlock)
{
    void *comm = createCommunicationHandle();
    void *callbacks = createCallbackHandle();
    struct Shared {
        void *comm = nullptr;
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool mainDone = false;
        bool returned = false;
        int calls = 0;
        std::int32_t patientsInCallback = -1;
        std::int32_t afterDeleteResult = kKelvaraOk;
    } shared;
    shared.comm = comm;
    // Only the first call does any work. It fetches the list, sets entered, then waits up to 20 s
    // for mainDone; the wait releases the lock, so the main thread can stop and delete in the
    // meantime.
    const auto onChanged = [](void *payload) {
        auto *s = static_cast<Shared *>(payload);
        std::unique_lock lock(s->mutex);
        if (++s->calls > 1) {
            return;
        }
        lock.unlock();
        // getPat runs with the lock released, so the main thread is never kept out of shared while
        // the library works.
        const std::int32_t count = static_cast<std::int32_t>(takePatients(s->comm).size());
        lock.lock();
        s->patientsInCallback = count;
        s->entered = true;
        s->changed.notify_all();
        // Waits for the main thread, which is busy stopping the library.
        s->changed.wait_for(lock, 20s, [&] { return s->mainDone; });
        lock.unlock();
        PPacientArray patients = nullptr;
        std::int32_t none = -1;
        // By now the main thread has deleted comm, so this call must be refused and must not use
        // the freed handle.
        const std::int32_t result = getPat(s->comm, &patients, &none);
        lock.lock();
        s->afterDeleteResult = result;
        s->returned = true;
        s->changed.notify_all();
    };
    ASSERT_EQ(setPatientsChangedCallback(callbacks, onChanged, &shared), kKelvaraOk);
    ASSERT_EQ(setCallbackForComm(comm, callbacks), kKelvaraOk);
    selectDevice(comm, loopback);
    // The patient is added before registering, so the first ping already sees a list of one.
    loopback.addPatient("Jan", "Novak");
    char queues[] = "0";
    ASSERT_EQ(registerClient(comm, 0, queues), kKelvaraOk);
    ASSERT_EQ(startPingTimer(comm), kKelvaraOk);

    {
        std::unique_lock lock(shared.mutex);
        ASSERT_TRUE(shared.changed.wait_for(lock, 10s, [&] { return shared.entered; }));
    }
    EXPECT_EQ(shared.patientsInCallback, 1) << "getPat inside the callback";
    // getPat from the main thread must work while the library's thread is blocked inside the
    // callback.
    EXPECT_EQ(takePatients(comm).size(), 1u) << "getPat while the library's thread waits in the callback";

    // The four teardown calls must finish within 5 s, although the library's thread is still
    // inside the callback.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stopPingTimer(comm), kKelvaraOk);
    EXPECT_EQ(unRegisterClient(comm), kKelvaraOk);
    EXPECT_EQ(deleteCommunicationHandle(comm), kKelvaraOk);
    EXPECT_EQ(deleteCallbackHandle(callbacks), kKelvaraOk);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(loopback.clients().empty()) << "unregistered while the callback waited";

    std::unique_lock lock(shared.mutex);
    // Releases the callback, which then calls getPat on the deleted handle.
    shared.mainDone = true;
    shared.changed.notify_all();
    ASSERT_TRUE(shared.changed.wait_for(lock, 10s, [&] { return shared.returned; }));
    EXPECT_EQ(shared.afterDeleteResult, kKelvaraInvalidHandle) << "the deleted handle is refused, not followed";
    lock.unlock();

    // With the handles deleted, a later change must cause no callback; the 500 ms wait gives a
    // notification time to arrive.
    loopback.addPatient("Eva", "Mala");
    std::this_thread::sleep_for(500ms);
    lock.lock();
    EXPECT_EQ(shared.calls, 1) << "a callback after the delete";
}

} // namespace
