#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace kelvara::sim {

// The listeners of one kind of event, each known by the id that add() gives.
//
// Thread contract: any thread. call() holds the list shared while the listeners run, so calls from
// several threads run side by side; add() and remove() wait for the running calls, so remove()
// returns only when no call of that listener is running any more, and a listener must not add or
// remove listeners.
template <typename... Args> class ListenerList
{
public:
    using Listener = std::function<void(Args...)>;

    int add(Listener listener)
    {
        std::unique_lock lock(m_mutex);
        const int id = m_nextId++;
        m_listeners.emplace_back(id, std::move(listener));
        return id;
    }

    void remove(int id)
    {
        std::unique_lock lock(m_mutex);
        std::erase_if(m_listeners, [id](const auto &listener) { return listener.first == id; });
    }

    void call(Args... args) const
    {
        std::shared_lock lock(m_mutex);
        for (const auto &listener : m_listeners) {
            listener.second(args...);
        }
    }

private:
    mutable std::shared_mutex m_mutex;
    std::vector<std::pair<int, Listener>> m_listeners;
    int m_nextId = 1;
};

} // namespace kelvara::sim
