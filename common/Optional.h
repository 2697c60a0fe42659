#pragma once

#include <stdexcept>
#include <utility>

namespace kelvara {

// Raised when an empty TOptional is read.
class BadOptionalAccess : public std::logic_error
{
public:
    BadOptionalAccess()
        : std::logic_error("You are trying to access a non-existant value in TOptional.")
    {
    }
};

// A value together with a flag that tells whether it is there. Callers test HasValue()
// before they read Value().
template <typename T> class TOptional
{
public:
    TOptional() = default;
    explicit TOptional(T value)
        : m_value(std::move(value))
        , m_hasValue(true)
    {
    }

    bool HasValue() const { return m_hasValue; }

    const T &Value() const
    {
        if (!m_hasValue) {
            throw BadOptionalAccess();
        }
        return m_value;
    }

    T &Value()
    {
        if (!m_hasValue) {
            throw BadOptionalAccess();
        }
        return m_value;
    }

private:
    T m_value{};
    bool m_hasValue = false;
};

} // namespace kelvara
