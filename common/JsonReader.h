#pragma once

#include "common/JsonValue.h"

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

// A value that the program cannot use. The message names the member and says why, in the words
// that every reader of the program's inputs shares (the caller puts the place before it):
//   unknown member "wehre"
//   missing member "where"
//   "where" must be a text
//   "newId" must be true or false
//   "bytes" must be a whole number from 0 to 1048576
//   "probability" must be a number above 0 and at most 1
//   "types" must be an array of texts
//   "patient" must be an object
class JsonReadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The bounds of a number that may have a fraction: from `least` (or above it, when `aboveLeast`) to
// `most`.
struct NumberRange {
    double least = 0;
    double most = 0;
    bool aboveLeast = false;
};

// The value readers. `name` only names the member in the error.
std::string readJsonText(const JsonValue &value, std::string_view name);
bool readJsonBoolean(const JsonValue &value, std::string_view name);
// A JSON number written as a whole number (an optional minus sign and digits: neither 5.0 nor 5e0)
// from `least` to `most`.
std::int64_t readJsonWhole(const JsonValue &value, std::string_view name, std::int64_t least, std::int64_t most);
std::uint64_t readJsonUnsigned(const JsonValue &value, std::string_view name, std::uint64_t least, std::uint64_t most);
// Any JSON number within `range`.
double readJsonNumber(const JsonValue &value, std::string_view name, NumberRange range);
// An array whose every element is a text, with at least `least` of them.
std::vector<std::string> readJsonTexts(const JsonValue &value, std::string_view name, std::size_t least = 0);

// `unknown member "NAME"`, with `known` after it in parentheses when given.
JsonReadError unknownMember(std::string_view name, std::string_view known = {});

// Reads one JSON object's members strictly: each of the kind asked for and within its bounds, and
// with allowOnly() every member one that the reader knows. A member that is absent gives nothing (or
// the fallback); one that is there but wrong raises JsonReadError. The object's names are unique
// when it came from parseJson(), which refuses an object that repeats one.
class JsonObjectReader
{
public:
    // `what` names the object when it is none: "a rule" gives `a rule must be a JSON object`.
    JsonObjectReader(const JsonValue &object, std::string_view what);

    const JsonValue &object() const { return m_object; }

    // Raises unknownMember() for the first member whose name is not among `known`; `hint` (a list of
    // the names, say) follows the message in parentheses.
    void allowOnly(std::initializer_list<std::string_view> known, std::string_view hint = {}) const;
    void allowOnly(const std::set<std::string> &known, std::string_view hint = {}) const;

    bool has(std::string_view name) const { return m_object.find(name) != nullptr; }
    const JsonValue *find(std::string_view name) const { return m_object.find(name); }
    // The member, or `missing member "NAME"`.
    const JsonValue &require(std::string_view name) const;

    std::optional<std::string> text(std::string_view name) const;
    std::string text(std::string_view name, std::string fallback) const;
    std::optional<bool> boolean(std::string_view name) const;
    bool boolean(std::string_view name, bool fallback) const;
    template <std::integral T> std::optional<T> whole(std::string_view name, T least, T most) const;
    template <std::integral T> T whole(std::string_view name, T least, T most, T fallback) const
    {
        return whole<T>(name, least, most).value_or(fallback);
    }
    std::optional<double> number(std::string_view name, NumberRange range) const;
    std::optional<std::vector<std::string>> texts(std::string_view name, std::size_t least = 0) const;
    // An object member: `"NAME" must be an object` when it is another kind.
    const JsonValue *objectMember(std::string_view name) const;

private:
    const JsonValue &m_object;
};

template <std::integral T> std::optional<T> JsonObjectReader::whole(std::string_view name, T least, T most) const
{
    const JsonValue *value = find(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    if constexpr (std::is_unsigned_v<T>) {
        return static_cast<T>(readJsonUnsigned(*value, name, least, most));
    } else {
        return static_cast<T>(readJsonWhole(*value, name, least, most));
    }
}

} // namespace kelvara
