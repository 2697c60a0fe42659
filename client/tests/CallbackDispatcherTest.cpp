/*
 * Tests that CallbackDispatcher runs posted events on a thread other than the poster's, in the
 * order posted. It also checks that it merges patient-list events that wait together, drops
 * pending events on destruction without waiting, and keeps going after a callback throws. Journal
 * turns each callback into a text entry under one mutex and records the calling thread. Its
 * waitFor blocks on a condition variable until enough entries exist. Each test sets callbacks,
 * posts, and then compares the journal.
 */
#include "CallbackDispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kelvara::CallbackDispatcher;
using kelvara::ClientCallbacks;
using kelvara::DeviceState;

// Records the callbacks as "patients", "state N" and "error TEXT".
class Journal
{
public:
    ClientCallbacks callbacks()
    {
        // Each lambda captures this, so the Journal must outlive any dispatcher holding these
        // callbacks; the state is written as its enum's integer, so Break gives "state 1" in the
        // first test.
        return { [this] { add("patients"); },
            [this](DeviceState state, double) { add("state " + std::to_string(static_cast<int>(state))); },
            [this](const std::string &message) { add("error " + message); } };
    }

    void add(const std::string &entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(entry);
        // The thread id is kept beside each entry so a test can check where every callback ran.
        m_threads.push_back(std::this_thread::get_id());
        m_added.notify_all();
    }

    std::vector<std::string> waitFor(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        // wait_for gives up after 5 s, so a missing callback returns a short vector and fails the
        // comparison instead of hanging; a copy is returned so callers read it without the lock.
        m_added.wait_for(lock, 5s, [&] { return m_entries.size() >= count; });
        return m_entries;
    }

    std::vector<std::thread::id> threads()
    {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_added;
    std::vector<std::string> m_entries;
    std::vector<std::thread::id> m_threads;
};

TEST(CallbackDispatcher, CallsInOrderOnItsOwnThread)
{
    Journal journal;
    CallbackDispatcher dispatcher;
    dispatcher.setCallbacks(journal.callbacks());
    dispatcher.postStateChanged(DeviceState::Break, 0);
    dispatcher.postError("gone");
    dispatcher.postPatientsChanged();
    EXPECT_EQ(journal.waitFor(3), (std::vector<std::string>{ "state 1", "error gone", "patients" }));
    // Every callback must have run off the test's thread.
    for (const auto id : journal.threads()) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(CallbackDispatcher, ListChangesThatWaitTogetherAreToldOnce)
{
    Journal journal;
    std::promise<void> release;
    auto released = release.get_future().share();
    CallbackDispatcher dispatcher;
    ClientCallbacks callbacks = journal.callbacks();
    // This callback blocks until release is set, so every post made meanwhile has to wait in the
    // dispatcher.
    callbacks.stateChanged = [&](DeviceState, double) {
        journal.add("state");
        released.wait();
    };
    dispatcher.setCallbacks(callbacks);
    dispatcher.postStateChanged(DeviceState::Normal, 0);
    // Waiting for the first entry makes sure the blocking callback is running before the other
    // events are posted.
    journal.waitFor(1);
    for (int i = 0; i < 3; ++i) {
        dispatcher.postPatientsChanged();
    }
    dispatcher.postError("x");
    dispatcher.postPatientsChanged();
    release.set_value();
    // All four patient posts waited together, the last one even after the error, yet the expected
    // list holds one "patients", placed where the first of them was.
    EXPECT_EQ(journal.waitFor(3), (std::vector<std::string>{ "state", "patients", "error x" }));
    // The pause gives a late second "patients" time to show up before the count is checked again.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(journal.waitFor(3).size(), 3u);
}

TEST(CallbackDispatcher, DestroyingNeverWaitsForARunningCallback)
{
    Journal journal;
    std::promise<void> release;
    auto released = release.get_future().share();
    auto dispatcher = std::make_unique<CallbackDispatcher>();
    ClientCallbacks callbacks = journal.callbacks();
    callbacks.patientsChanged = [&journal, released] {
        journal.add("patients");
        // A host that waits for the thread that destroys the dispatcher.
        released.wait();
        journal.add("returned");
    };
    dispatcher->setCallbacks(callbacks);
    dispatcher->postPatientsChanged();
    journal.waitFor(1);
    // This error waits behind the running callback; the expected journal shows it is never
    // delivered.
    dispatcher->postError("dropped");
    // reset must return while the callback still waits on released, because release is set only
    // afterwards; a destructor that waited for the callback would hang here.
    dispatcher.reset();
    release.set_value();
    EXPECT_EQ(journal.waitFor(2), (std::vector<std::string>{ "patients", "returned" }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(journal.waitFor(2).size(), 2u) << "a callback started after the destruction";
}

TEST(CallbackDispatcher, AThrowingCallbackStopsNothing)
{
    Journal journal;
    CallbackDispatcher dispatcher;
    ClientCallbacks callbacks = journal.callbacks();
    callbacks.patientsChanged = [] { throw std::runtime_error("host"); };
    dispatcher.setCallbacks(callbacks);
    dispatcher.postPatientsChanged();
    dispatcher.postError("after");
    // The throwing callback leaves no entry, and the error posted after it still arrives.
    EXPECT_EQ(journal.waitFor(1), (std::vector<std::string>{ "error after" }));
}

} // namespace
