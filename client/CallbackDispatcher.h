#pragma once

#include "kelvara/DeviceClient.h"

#include <memory>
#include <string>
#include <thread>

namespace kelvara {

// Calls a client's callbacks, one at a time and in the order posted, on a thread of its own, so
// that the threads that talk to the device never wait for a host. Patient-list changes that wait
// together are told once.
//
// Thread contract: post from any thread. The destructor never waits for a callback that is
// running: it joins the thread when no callback runs, and otherwise leaves the thread to end on its
// own once the callback returns. Either way no callback starts after the destructor began; events
// still waiting are dropped.
class CallbackDispatcher
{
public:
    CallbackDispatcher();
    ~CallbackDispatcher();

    CallbackDispatcher(const CallbackDispatcher &) = delete;
    CallbackDispatcher &operator=(const CallbackDispatcher &) = delete;

    // Applies to the callbacks that start after this call.
    void setCallbacks(ClientCallbacks callbacks);

    void postPatientsChanged();
    void postStateChanged(DeviceState state, double until);
    void postError(std::string message);

private:
    // Shared with the thread, which may outlive the dispatcher.
    struct Shared;

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace kelvara
