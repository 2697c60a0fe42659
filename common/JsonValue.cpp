/*
 * A JSON value keeps its kind, the text of a number or string, and for containers its children in
 * m_values; object member names sit at the same index in m_names. Members stay in insertion order,
 * and find scans them, returning the first match.
 */
#include "common/JsonValue.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace kelvara {

JsonValue::~JsonValue()
{
    if (m_values.empty()) {
        return;
    }
    // Children are moved onto a pending list instead of being destroyed recursively, so deeply
    // nested values cannot exhaust the stack.
    std::vector<JsonValue> pending = std::move(m_values);
    while (!pending.empty()) {
        JsonValue last = std::move(pending.back());
        pending.pop_back();
        for (JsonValue &child : last.m_values) {
            pending.push_back(std::move(child));
        }
        // After clear, the destructor of `last` finds m_values empty and returns at once.
        last.m_values.clear(); // holds only emptied values now, so `last` goes without recursing
    }
}

JsonValue JsonValue::number(std::string text)
{
    JsonValue value(Kind::Number);
    // The number keeps its text as written, so "1.50" stays "1.50" for the readers to convert.
    value.m_text = std::move(text);
    return value;
}

JsonValue JsonValue::number(std::int64_t value)
{
    return number(std::to_string(value));
}

JsonValue JsonValue::string(std::string text)
{
    JsonValue value(Kind::String);
    value.m_text = std::move(text);
    return value;
}

const JsonValue *JsonValue::find(std::string_view name) const
{
    if (m_kind != Kind::Object) {
        return nullptr;
    }
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        if (m_names[i] == name) {
            return &m_values[i];
        }
    }
    return nullptr;
}

JsonValue &JsonValue::add(std::string name, JsonValue value)
{
    // add and append refuse a value of the other kind with logic_error, and add does not check
    // whether a name is already present.
    if (m_kind != Kind::Object) {
        throw std::logic_error("JsonValue::add on a value that is not an object");
    }
    m_names.push_back(std::move(name));
    m_values.push_back(std::move(value));
    return *this;
}

JsonValue &JsonValue::append(JsonValue value)
{
    if (m_kind != Kind::Array) {
        throw std::logic_error("JsonValue::append on a value that is not an array");
    }
    m_values.push_back(std::move(value));
    return *this;
}

} // namespace kelvara
