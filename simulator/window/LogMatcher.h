#pragma once

#include <string>
#include <string_view>

namespace kelvara::sim {

// Which log entries a find or a filter picks: those whose text holds `text` (letters A to Z in
// either case; other characters as they are) and names the client address `address` (an address
// that stands alone: "127.0.0.1" picks "from 127.0.0.1:5000" but not "127.0.0.12"). An empty part
// picks every entry; an empty matcher picks all of them.
//
// Compares bytes, so that a scan of a million entries never converts a text.
class LogMatcher
{
public:
    LogMatcher() = default;
    LogMatcher(std::string text, std::string address);

    bool matches(std::string_view entry) const;
    bool empty() const { return m_text.empty() && m_address.empty(); }
    const std::string &text() const { return m_text; }
    const std::string &address() const { return m_address; }

private:
    std::string m_text; // folded to lower case
    std::string m_address;
};

} // namespace kelvara::sim
