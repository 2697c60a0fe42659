/*
 * Tests the bindings against the fake library, checking the calls it records and the list-contract
 * problems it reports. The fixture creates one communication handle and one callback handle and
 * then clears the record, so each test sees only its own calls. The tests cover passing arguments
 * and results through, filling the caller's list variables and giving lists back, and callbacks
 * arriving with their payload on another thread.
 */
#include "FakeLibrary.h"
#include "KelvaraInterface.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace kelvara::demo {

namespace {

TEST(Bindings, FirstCallLoadsTheLibraryOnce)
{
    // Only holds if this test is the first in the process to touch a binding, because DllHandle is
    // never cleared.
    ASSERT_EQ(DllHandle, 0u);
    void *comm = createCommunicationHandle();
    EXPECT_NE(comm, nullptr);
    const WUHandle loaded = DllHandle;
    ASSERT_NE(loaded, 0u);
    // A second binding must reuse the handle rather than load the library again.
    createCallbackHandle();
    EXPECT_EQ(DllHandle, loaded);
}

class BindingsFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        fake::reset();
        comm = createCommunicationHandle();
        callback = createCallbackHandle();
        // The second reset drops the two create calls from the record, so the tests compare only
        // their own calls.
        fake::reset();
    }
    void TearDown() override { fake::reset(); }

    void *comm = nullptr;
    void *callback = nullptr;
};

void KELVARA_STDCALL noCallback(void *)
{
}
void KELVARA_STDCALL noStateCallback(void *, std::int32_t, double)
{
}
void KELVARA_STDCALL noErrorCallback(void *, char *)
{
}

TEST_F(BindingsFixture, EveryBindingPassesArgumentsAndResultThrough)
{
    // The 8-bit byte must reach the export unchanged; the bindings do no text conversion.
    char device[] = "DEV\xE8";
    char queues[] = "1,2";
    struct Case {
        std::function<std::int32_t()> call;
        std::string recorded;
        std::int32_t result;
    };
    // Each export gets a distinct result from 13 to 23, so a binding wired to the wrong export
    // returns the wrong number.
    const Case cases[] = {
        { [&] { return setDevice(comm, device); }, "setDevice(comm, DEV\xE8)", 13 },
        { [&] { return startPingTimer(comm); }, "startPingTimer(comm)", 14 },
        { [&] { return stopPingTimer(comm); }, "stopPingTimer(comm)", 15 },
        { [&] { return registerClient(comm, 44444, queues); }, "registerClient(comm, 44444, 1,2)", 16 },
        { [&] { return unRegisterClient(comm); }, "unRegisterClient(comm)", 17 },
        { [&] { return setPatientsChangedCallback(callback, noCallback, nullptr); },
            "setPatientsChangedCallback(callback)", 18 },
        { [&] { return setStateChangedCallback(callback, noStateCallback, nullptr); },
            "setStateChangedCallback(callback)", 19 },
        { [&] { return setErrorCallback(callback, noErrorCallback, nullptr); }, "setErrorCallback(callback)", 20 },
        { [&] { return setCallbackForComm(comm, callback); }, "setCallbackForComm(comm, callback)", 21 },
        { [&] { return deleteCallbackHandle(callback); }, "deleteCallbackHandle(callback)", 22 },
        { [&] { return deleteCommunicationHandle(comm); }, "deleteCommunicationHandle(comm)", 23 },
    };
    for (const Case &c : cases) {
        // Reset per case, so the record holds exactly the one call just made.
        fake::reset();
        EXPECT_EQ(c.call(), c.result) << c.recorded;
        EXPECT_EQ(fake::calls(), std::vector<std::string>{ c.recorded });
    }
}

TEST_F(BindingsFixture, FindDevicesWritesTheCallersVariablesAndTheListGoesBack)
{
    // The null entry must come back as null, not as an empty text.
    fake::setDevices({ "ABC", nullptr, "\x8Akoda" });
    PStringArray list = nullptr;
    std::int32_t count = -1;
    EXPECT_EQ(findDevices(comm, &list, &count), 12);
    ASSERT_EQ(count, 3);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ((*list)[0], "ABC");
    EXPECT_EQ((*list)[1], nullptr);
    EXPECT_STREQ((*list)[2], "\x8Akoda");
    // The address of list is passed, matching the export's signature; the count is the one
    // findDevices wrote.
    freeStringArray(&list, count);
    EXPECT_EQ(fake::calls(), (std::vector<std::string>{ "findDevices(comm)", "freeStringArray(3)" }));
    EXPECT_EQ(fake::problems(), "");
}

TEST_F(BindingsFixture, GetPatWritesTheCallersVariablesAndTheListGoesBack)
{
    TPacient patient{};
    patient.id = 42;
    patient.jmeno = const_cast<char *>("Jan");
    fake::setPatients({ patient });
    PPacientArray patients = nullptr;
    std::int32_t count = -1;
    EXPECT_EQ(getPat(comm, &patients, &count), 11);
    ASSERT_EQ(count, 1);
    EXPECT_EQ((*patients)[0]->id, 42);
    EXPECT_STREQ((*patients)[0]->jmeno, "Jan");
    EXPECT_EQ((*patients)[0]->prijmeni, nullptr);
    freePatients(patients, count);
    EXPECT_EQ(fake::problems(), "");
}

TEST_F(BindingsFixture, EmptyListsComeWithCountZeroAndGoBackAsWritten)
{
    // Each variable starts pointing at itself rather than null, so the test does not depend on its
    // start value; whatever findDevices and getPat write is what goes back to the free calls.
    PStringArray list = reinterpret_cast<PStringArray>(&list);
    PPacientArray patients = reinterpret_cast<PPacientArray>(&patients);
    std::int32_t devices = -1;
    std::int32_t count = -1;
    findDevices(comm, &list, &devices);
    getPat(comm, &patients, &count);
    EXPECT_EQ(devices, 0);
    EXPECT_EQ(count, 0);
    freeStringArray(&list, devices);
    freePatients(patients, count);
    EXPECT_EQ(fake::problems(), "");
}

TEST_F(BindingsFixture, StandInCatchesListsNotGivenBackOrGivenBackWrongly)
{
    fake::setDevices({ "A", "B" });
    PStringArray list = nullptr;
    std::int32_t count = 0;
    findDevices(comm, &list, &count);
    // The list is still out, so the fake reports it as not given back.
    EXPECT_EQ(fake::problems(), "device list of 2 not given back\n");
    PStringArray wrong = nullptr;
    freeStringArray(&wrong, 0);
    EXPECT_NE(fake::problems().find("freeStringArray: a list that is not handed out"), std::string::npos);
    // The right list freed with count 1 instead of 2 is reported as a count mismatch.
    freeStringArray(&list, 1);
    EXPECT_NE(fake::problems().find("freeStringArray: count 1, handed out with 2"), std::string::npos);
}

struct Received {
    std::atomic<void *> payload{ nullptr };
    std::atomic<bool> otherThread{ false };
    // Taken at construction, so it holds the test thread's id.
    std::thread::id caller = std::this_thread::get_id();
};

void KELVARA_STDCALL recordCallback(void *ACustomPayload)
{
    auto *received = static_cast<Received *>(ACustomPayload);
    // Compares the thread the callback runs on with the thread that built Received.
    received->otherThread = std::this_thread::get_id() != received->caller;
    received->payload = ACustomPayload;
}

TEST_F(BindingsFixture, CallbacksComeBackWithTheirPayloadOnTheLibrarysThread)
{
    Received received;
    setPatientsChangedCallback(callback, recordCallback, &received);
    setCallbackForComm(comm, callback);
    fake::firePatientsChanged();
    const QDeadlineTimer deadline(10000);
    // Firing returns at once, so the test polls in 5 ms steps for up to 10 s until the callback
    // has returned.
    while (fake::callbacksReturned() < 1 && !deadline.hasExpired()) {
        QThread::msleep(5);
    }
    ASSERT_EQ(fake::callbacksReturned(), 1);
    EXPECT_EQ(received.payload.load(), &received);
    EXPECT_TRUE(received.otherThread);
    EXPECT_EQ(fake::problems(), "");
}

} // namespace

} // namespace kelvara::demo
