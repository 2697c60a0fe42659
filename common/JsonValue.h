#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

// One JSON value as the protocol needs it: objects keep their members in document order, and
// numbers keep their text as written. Texts are UTF-8. A parsed object never names a member twice
// (parseJson refuses one that does); of an object built so by hand, lookups take the first.
class JsonValue
{
public:
    enum class Kind { Null, False, True, Number, String, Array, Object };

    JsonValue() = default; // null
    JsonValue(const JsonValue &) = default;
    JsonValue(JsonValue &&) noexcept = default;
    JsonValue &operator=(const JsonValue &) = default;
    JsonValue &operator=(JsonValue &&) noexcept = default;
    // Frees nested values with a list of its own rather than by recursion: a parsed value may nest
    // as deep as its text allows, deeper than a thread's stack takes.
    ~JsonValue();

    static JsonValue null() { return JsonValue(Kind::Null); }
    static JsonValue boolean(bool value) { return JsonValue(value ? Kind::True : Kind::False); }
    // `text` must be a JSON number literal; it is written back unchanged.
    static JsonValue number(std::string text);
    static JsonValue number(std::int64_t value);
    static JsonValue string(std::string text);
    static JsonValue array() { return JsonValue(Kind::Array); }
    static JsonValue object() { return JsonValue(Kind::Object); }

    Kind kind() const { return m_kind; }
    bool isObject() const { return m_kind == Kind::Object; }
    bool isArray() const { return m_kind == Kind::Array; }
    bool isString() const { return m_kind == Kind::String; }
    bool isNumber() const { return m_kind == Kind::Number; }

    // The characters of a string, or the text of a number; empty for other kinds.
    const std::string &text() const { return m_text; }

    // Elements of an array or members of an object, in order.
    std::size_t size() const { return m_values.size(); }
    const JsonValue &at(std::size_t index) const { return m_values.at(index); }
    // Member name at `index` of an object.
    const std::string &nameAt(std::size_t index) const { return m_names.at(index); }

    // The first member called `name`, or null when the object has none (or this is no object).
    const JsonValue *find(std::string_view name) const;

    // Adds a member at the end of an object; returns *this so that members can be chained.
    JsonValue &add(std::string name, JsonValue value);
    // Adds an element at the end of an array.
    JsonValue &append(JsonValue value);

    bool operator==(const JsonValue &other) const = default;

private:
    explicit JsonValue(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind = Kind::Null;
    std::string m_text;
    std::vector<std::string> m_names; // objects only, parallel to m_values
    std::vector<JsonValue> m_values;
};

} // namespace kelvara
