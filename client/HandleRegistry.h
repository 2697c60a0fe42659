#pragma once

#include <map>
#include <memory>
#include <mutex>

namespace kelvara {

// The live handles of one kind. A handle is the address of its object; looking one up gives a
// share of the object, so that a call that is using it keeps it alive while another thread deletes
// the handle. Null, unknown and deleted handles are told apart from live ones instead of being
// followed. Any thread may call.
template <typename T> class HandleRegistry
{
public:
    void *add(std::shared_ptr<T> object)
    {
        void *handle = object.get();
        std::lock_guard lock(m_mutex);
        m_objects.emplace(handle, std::move(object));
        return handle;
    }

    // Null when `handle` is not live.
    std::shared_ptr<T> find(void *handle) const
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_objects.find(handle);
        return found == m_objects.end() ? nullptr : found->second;
    }

    // The object, which is no longer found; null when `handle` was not live.
    std::shared_ptr<T> remove(void *handle)
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_objects.find(handle);
        if (found == m_objects.end()) {
            return nullptr;
        }
        std::shared_ptr<T> object = std::move(found->second);
        m_objects.erase(found);
        return object;
    }

private:
    mutable std::mutex m_mutex;
    std::map<void *, std::shared_ptr<T>> m_objects;
};

} // namespace kelvara
