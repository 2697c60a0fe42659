/*
 * Queues client events and hands them to the host's callbacks on one worker thread that shares its
 * state with the dispatcher through a shared_ptr. Posting threads only lock the mutex, append to
 * the deque and wake the worker. The worker takes one event, copies the callbacks and calls them
 * with the mutex released. The destructor sets stopping under the same mutex, so the worker takes
 * no further event; it then joins or detaches depending on whether a callback is running at that
 * moment.
 */
#include "CallbackDispatcher.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <variant>

namespace kelvara {

namespace {

struct PatientsChanged {
};
struct StateChanged {
    DeviceState state;
    double until;
};
struct Error {
    std::string message;
};
using Event = std::variant<PatientsChanged, StateChanged, Error>;

} // namespace

struct CallbackDispatcher::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Event> events;
    // True while a PatientsChanged sits in the queue. It is cleared when that event is taken out,
    // not when its callback ends, so a change posted during the callback is queued and told again.
    bool patientsChangedWaiting = false;
    bool stopping = false;
    // Read by the destructor to choose between join and detach.
    bool inCallback = false;
    ClientCallbacks callbacks;

    void post(Event event)
    {
        {
            std::lock_guard lock(mutex);
            // Example: posts P, S, P while the first P still waits leave the queue as P, S, and
            // the second P is dropped because one pending notice already covers it.
            if (std::holds_alternative<PatientsChanged>(event)) {
                if (patientsChangedWaiting) {
                    return;
                }
                patientsChangedWaiting = true;
            }
            events.push_back(std::move(event));
        }
        wake.notify_one();
    }

    void run()
    {
        std::unique_lock lock(mutex);
        while (true) {
            // The predicate covers spurious wakeups and a notify that came before the wait began.
            wake.wait(lock, [this] { return stopping || !events.empty(); });
            // Stopping wins over queued events, which are dropped along with the shared state.
            if (stopping) {
                return;
            }
            Event event = std::move(events.front());
            events.pop_front();
            if (std::holds_alternative<PatientsChanged>(event)) {
                patientsChangedWaiting = false;
            }
            // A copy, so that new callbacks may be set while this one runs.
            const ClientCallbacks current = callbacks;
            inCallback = true;
            // The mutex is unlocked during the call so that posts, setCallbacks and the destructor
            // never wait for the host. inCallback tells the destructor that this thread is busy.
            lock.unlock();
            call(current, event);
            lock.lock();
            inCallback = false;
        }
    }

    // Dispatches on the variant's alternative, and an empty function member skips the event. An
    // exception escaping the thread function would reach std::terminate, which the catch-all
    // prevents.
    static void call(const ClientCallbacks &current, const Event &event)
    {
        // A host's exception has nowhere to go on this thread.
        try {
            if (std::holds_alternative<PatientsChanged>(event)) {
                if (current.patientsChanged) {
                    current.patientsChanged();
                }
            } else if (const auto *state = std::get_if<StateChanged>(&event)) {
                if (current.stateChanged) {
                    current.stateChanged(state->state, state->until);
                }
            } else if (const auto *error = std::get_if<Error>(&event)) {
                if (current.error) {
                    current.error(error->message);
                }
            }
        } catch (...) {
        }
    }
};

// m_shared is declared before m_thread, so it is built first and the lambda's copy shares a live
// state. That copy keeps the state alive if the thread outlives the dispatcher.
CallbackDispatcher::CallbackDispatcher()
    : m_shared(std::make_shared<Shared>())
    , m_thread([shared = m_shared] { shared->run(); })
{
}

CallbackDispatcher::~CallbackDispatcher()
{
    bool callbackRunning = false;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        // Read in the same critical section that sets stopping. If it is false, the worker is
        // waiting or will check stopping next, so join returns promptly. If it is true, the worker
        // sees stopping once the callback returns.
        callbackRunning = m_shared->inCallback;
    }
    m_shared->wake.notify_one();
    // The thread holds its own share of the state, so it may finish after this object is gone.
    if (callbackRunning) {
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

void CallbackDispatcher::setCallbacks(ClientCallbacks callbacks)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->callbacks = std::move(callbacks);
}

void CallbackDispatcher::postPatientsChanged()
{
    m_shared->post(PatientsChanged{});
}

void CallbackDispatcher::postStateChanged(DeviceState state, double until)
{
    m_shared->post(StateChanged{ state, until });
}

void CallbackDispatcher::postError(std::string message)
{
    m_shared->post(Error{ std::move(message) });
}

} // namespace kelvara
