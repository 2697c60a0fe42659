// The C boundary's guards: handles, arguments, result codes and the error callback, with the
// exports linked in (no device needed).

#include "BoundaryLists.h"
#include "KelvaraLib.h"

#include <gtest/gtest.h>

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

// Error callbacks received, with their payload and thread.
struct ErrorLog {
    std::mutex mutex;
    std::condition_variable added;
    // messages and threads grow together under mutex, so entry i of one belongs with entry i of
    // the other.
    std::vector<std::string> messages;
    std::vector<std::thread::id> threads;

    // Matches the library's error callback. payload is the ErrorLog given to setErrorCallback, and
    // each call records the text and the calling thread, then wakes waitFor.
    static void KELVARA_STDCALL onError(void *payload, char *message)
    {
        auto *log = static_cast<ErrorLog *>(payload);
        std::lock_guard lock(log->mutex);
        log->messages.push_back(message);
        log->threads.push_back(std::this_thread::get_id());
        log->added.notify_all();
    }

    std::vector<std::string> waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex);
        // Returns after at most five seconds whether or not count was reached, so callers must
        // check the size; waitFor(0) returns at once with whatever has arrived.
        added.wait_for(lock, 5s, [&] { return messages.size() >= count; });
        return messages;
    }
};

// A communication handle tied to a callback handle whose error callback records into `log`.
class Handles : public testing::Test
{
protected:
    // Every test in the fixture starts with a live pair of handles whose error callback records
    // into log; a failed ASSERT here stops the test before its body runs.
    void SetUp() override
    {
        comm = createCommunicationHandle();
        callbacks = createCallbackHandle();
        ASSERT_NE(comm, nullptr);
        ASSERT_NE(callbacks, nullptr);
        ASSERT_EQ(setErrorCallback(callbacks, ErrorLog::onError, &log), kKelvaraOk);
        ASSERT_EQ(setCallbackForComm(comm, callbacks), kKelvaraOk);
    }

    // Both deletes must succeed, so each test must leave both handles live.
    void TearDown() override
    {
        EXPECT_EQ(deleteCommunicationHandle(comm), kKelvaraOk);
        EXPECT_EQ(deleteCallbackHandle(callbacks), kKelvaraOk);
    }

    void *comm = nullptr;
    void *callbacks = nullptr;
    // The library holds log's address. TearDown deletes both handles before the fixture, and with
    // it log, is destroyed.
    ErrorLog log;
};

TEST(Exports, HandlesThatAreNotLiveAreRefused)
{
    void *deletedComm = createCommunicationHandle();
    void *deletedCallbacks = createCallbackHandle();
    ASSERT_EQ(deleteCommunicationHandle(deletedComm), kKelvaraOk);
    ASSERT_EQ(deleteCallbackHandle(deletedCallbacks), kKelvaraOk);
    int notAHandle = 0;
    char id[] = "ABCDEFGHIJ";
    char queues[] = "0";
    // Three kinds of bad handle: null, a pointer to something that is not a handle, and a deleted
    // handle. Every export must answer each of them with kKelvaraInvalidHandle.
    for (void *handle : { static_cast<void *>(nullptr), static_cast<void *>(&notAHandle), deletedComm }) {
        // The out-values start as non-null garbage, so the test can see the exports reset them to
        // null and 0 even while refusing the handle.
        PPacientArray patients = reinterpret_cast<PPacientArray>(&notAHandle);
        PStringArray ids = reinterpret_cast<PStringArray>(&notAHandle);
        std::int32_t count = -1;
        EXPECT_EQ(getPat(handle, &patients, &count), kKelvaraInvalidHandle);
        EXPECT_EQ(patients, nullptr) << "out-values are written whatever the result";
        EXPECT_EQ(count, 0);
        count = -1;
        EXPECT_EQ(findDevices(handle, &ids, &count), kKelvaraInvalidHandle);
        EXPECT_EQ(ids, nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(setDevice(handle, id), kKelvaraInvalidHandle);
        EXPECT_EQ(startPingTimer(handle), kKelvaraInvalidHandle);
        EXPECT_EQ(stopPingTimer(handle), kKelvaraInvalidHandle);
        EXPECT_EQ(registerClient(handle, 44444, queues), kKelvaraInvalidHandle);
        EXPECT_EQ(unRegisterClient(handle), kKelvaraInvalidHandle);
        EXPECT_EQ(setCallbackForComm(handle, nullptr), kKelvaraInvalidHandle);
        EXPECT_EQ(deleteCommunicationHandle(handle), kKelvaraInvalidHandle);
    }
    for (void *handle : { static_cast<void *>(nullptr), static_cast<void *>(&notAHandle), deletedCallbacks }) {
        EXPECT_EQ(setPatientsChangedCallback(handle, nullptr, nullptr), kKelvaraInvalidHandle);
        EXPECT_EQ(setStateChangedCallback(handle, nullptr, nullptr), kKelvaraInvalidHandle);
        EXPECT_EQ(setErrorCallback(handle, nullptr, nullptr), kKelvaraInvalidHandle);
        EXPECT_EQ(deleteCallbackHandle(handle), kKelvaraInvalidHandle);
    }
    // A communication handle and a callback handle are not interchangeable.
    void *comm = createCommunicationHandle();
    void *callbacks = createCallbackHandle();
    // Each kind of handle is refused where the other kind is expected, in both directions.
    EXPECT_EQ(setCallbackForComm(callbacks, comm), kKelvaraInvalidHandle);
    EXPECT_EQ(setErrorCallback(comm, nullptr, nullptr), kKelvaraInvalidHandle);
    EXPECT_EQ(deleteCommunicationHandle(comm), kKelvaraOk);
    EXPECT_EQ(deleteCallbackHandle(callbacks), kKelvaraOk);
}

TEST_F(Handles, FailuresGoToTheErrorCallbackAtOnce)
{
    char unknown[] = "\x8Elu\x9D"; // Žluť in Windows-1250
    char queues[] = "0";
    // A semicolon is not a queue separator, so the whole text is reported as one bad item.
    char badQueues[] = "0;1";
    struct Case {
        std::function<std::int32_t()> call;
        std::int32_t code;
        std::string message;
    } cases[] = {
        { [&] { return setDevice(comm, unknown); }, kKelvaraUnknownDevice,
            "The last search found no device \"\x8Elu\x9D\"." },
        { [&] { return setDevice(comm, nullptr); }, kKelvaraUnknownDevice, "The last search found no device \"\"." },
        { [&] { return registerClient(comm, 44444, queues); }, kKelvaraNoDevice, "No device is selected." },
        { [&] { return registerClient(comm, 65536, queues); }, kKelvaraInvalidArgument,
            "The notification port 65536 is outside 0 to 65535." },
        { [&] { return registerClient(comm, -1, queues); }, kKelvaraInvalidArgument,
            "The notification port -1 is outside 0 to 65535." },
        { [&] { return registerClient(comm, 44444, badQueues); }, kKelvaraInvalidArgument,
            "The queue text \"0;1\" holds \"0;1\", which is no queue id (a 32-bit integer)." },
        { [&] { return getPat(comm, nullptr, nullptr); }, kKelvaraInvalidArgument, "APatients is null." },
        { [&] { return findDevices(comm, nullptr, nullptr); }, kKelvaraInvalidArgument, "AIDList is null." },
    };
    // After each call exactly one more message must be present, checked at once without waiting,
    // and it must have come from this thread. An export reports its failure synchronously, inside
    // the call.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].call(), cases[i].code) << "case " << i;
        std::lock_guard lock(log.mutex);
        ASSERT_EQ(log.messages.size(), i + 1) << "case " << i;
        EXPECT_EQ(log.messages[i], cases[i].message);
        EXPECT_EQ(log.threads[i], std::this_thread::get_id()) << "inside the export";
    }
}

TEST_F(Handles, NothingToStopOrUnregisterIsNoFailure)
{
    // On a fresh handle nothing is registered or started, and both calls must succeed without any
    // message.
    EXPECT_EQ(unRegisterClient(comm), kKelvaraOk);
    EXPECT_EQ(stopPingTimer(comm), kKelvaraOk);
    PPacientArray patients = nullptr;
    std::int32_t count = -1;
    EXPECT_EQ(getPat(comm, &patients, &count), kKelvaraOk);
    EXPECT_EQ(patients, nullptr);
    EXPECT_EQ(count, 0);
    // Freeing the null list with count 0 must be harmless.
    freePatients(patients, count);
    // waitFor(0) returns at once, so this checks that none of the calls above produced a message.
    EXPECT_TRUE(log.waitFor(0).empty());
}

TEST_F(Handles, PingWithoutADeviceIsReportedOnceFromTheLibrarysThread)
{
    EXPECT_EQ(startPingTimer(comm), kKelvaraOk);
    // The second start must neither fail nor add a timer; only one error is expected below.
    EXPECT_EQ(startPingTimer(comm), kKelvaraOk) << "starting a started timer";
    const auto messages = log.waitFor(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "No device is selected.");
    // About a second and a half more of pinging, during which the same failure must not reach the
    // callback again.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(stopPingTimer(comm), kKelvaraOk);
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.messages.size(), 1u) << "the same failure again";
    // The ping's error comes from the library's own thread, unlike the export failures in the test
    // before.
    EXPECT_NE(log.threads[0], std::this_thread::get_id());
}

TEST_F(Handles, AnUntiedOrDeletedCallbackHandleHearsNothing)
{
    char unknown[] = "X";
    void *other = createCallbackHandle();
    ErrorLog otherLog;
    ASSERT_EQ(setErrorCallback(other, ErrorLog::onError, &otherLog), kKelvaraOk);
    // Tying a second callback handle replaces the first one for this communication handle.
    ASSERT_EQ(setCallbackForComm(comm, other), kKelvaraOk);
    EXPECT_EQ(setDevice(comm, unknown), kKelvaraUnknownDevice);
    EXPECT_EQ(otherLog.waitFor(1).size(), 1u);
    EXPECT_TRUE(log.waitFor(0).empty()) << "the handle tied before is untied";

    // After the tied callback handle is deleted, the next failure reaches neither log: the other
    // log still holds only one message.
    ASSERT_EQ(deleteCallbackHandle(other), kKelvaraOk);
    EXPECT_EQ(setDevice(comm, unknown), kKelvaraUnknownDevice);
    EXPECT_EQ(otherLog.waitFor(1).size(), 1u);
}

// Sets the discovery targets for one test.
class DiscoveryHosts
{
public:
    explicit DiscoveryHosts(const std::string &value) { setenv("KELVARA_DISCOVERY_HOSTS", value.c_str(), 1); }
    ~DiscoveryHosts() { setenv("KELVARA_DISCOVERY_HOSTS", "127.0.0.1", 1); }
};

TEST_F(Handles, SearchThatFindsNothing)
{
    // The test expects no device to answer at this target, so the search listens out its whole
    // time and finds nothing.
    DiscoveryHosts hosts("127.0.0.1:9");
    // ids starts as a non-null pointer, here this, so the test can see it reset to null.
    PStringArray ids = reinterpret_cast<PStringArray>(this);
    std::int32_t count = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(findDevices(comm, &ids, &count), kKelvaraOk);
    // Only a lower bound: the search waits out its listening time even when nothing answers.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms) << "about a second of listening";
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(count, 0);
    freeStringArray(&ids, count);
    EXPECT_EQ(ids, nullptr);
    // The library's count of handed-out lists must be back at zero after the empty result is
    // freed.
    EXPECT_EQ(kelvara::listsHandedOut(), 0u);
}

TEST_F(Handles, UnreadableDiscoveryHosts)
{
    // The trailing empty entry makes the search fail. count is still written as 0, and the error
    // callback gets a message that begins with the variable's name.
    DiscoveryHosts hosts("127.0.0.1,,");
    PStringArray ids = nullptr;
    std::int32_t count = -1;
    EXPECT_EQ(findDevices(comm, &ids, &count), kKelvaraInvalidSetting);
    EXPECT_EQ(count, 0);
    const auto messages = log.waitFor(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "KELVARA_DISCOVERY_HOSTS: \"127.0.0.1,,\" has an empty entry.");
}

TEST(Exports, FreeingIsHarmlessForNullAndForeignLists)
{
    // Every free must accept a null pointer, a null list, and an array whose single entry is null,
    // and the handed-out count must stay at zero.
    freeStringArray(nullptr, 0);
    PStringArray none = nullptr;
    freeStringArray(&none, 0);
    freePatients(nullptr, 0);
    PPacient entries[1] = {};
    freePatients(reinterpret_cast<PPacientArray>(entries), 1);
    EXPECT_EQ(kelvara::listsHandedOut(), 0u);
}

} // namespace
