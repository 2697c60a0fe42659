#pragma once

#include "CallbackTable.h"
#include "kelvara/DeviceClient.h"

#include <memory>
#include <mutex>

namespace kelvara {

// What a communication handle stands for: one client, and the callback table tied to it, which
// the client's callbacks and the failures of the handle's exports go to.
class CommunicationHandle
{
public:
    CommunicationHandle();

    DeviceClient &client() { return m_client; }

    void tie(std::shared_ptr<const CallbackTable> table);
    // The tied table, or null.
    std::shared_ptr<const CallbackTable> tiedTable() const;

private:
    // The client's callbacks hold a share of this, never the handle: a callback that is running
    // when the handle is deleted finishes after the handle is gone.
    struct Tie {
        std::mutex mutex;
        std::shared_ptr<const CallbackTable> table;

        std::shared_ptr<const CallbackTable> get();
    };

    std::shared_ptr<Tie> m_tie;
    // Last, so that its threads end before the rest goes.
    DeviceClient m_client;
};

} // namespace kelvara
