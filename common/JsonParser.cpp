#include "JsonParser.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace {

// Builds our model from nlohmann/json's SAX events. Containers under construction wait on a
// stack, each with the member name that the next value of an object will take.
class ModelBuilder
{
public:
    using json = nlohmann::json;

    bool null() { return put(JsonValue::null()); }
    bool boolean(bool value) { return put(JsonValue::boolean(value)); }
    bool number_integer(json::number_integer_t value) { return put(JsonValue::number(std::to_string(value))); }
    bool number_unsigned(json::number_unsigned_t value) { return put(JsonValue::number(std::to_string(value))); }
    bool number_float(json::number_float_t, const json::string_t &text) { return put(JsonValue::number(text)); }
    bool string(json::string_t &value) { return put(JsonValue::string(std::move(value))); }
    bool binary(json::binary_t &) { return false; }

    bool start_object(std::size_t)
    {
        m_stack.push_back({ JsonValue::object(), {} });
        return true;
    }
    bool key(json::string_t &name)
    {
        m_stack.back().pendingName = std::move(name);
        return true;
    }
    bool end_object() { return close(); }

    bool start_array(std::size_t)
    {
        m_stack.push_back({ JsonValue::array(), {} });
        return true;
    }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

    std::optional<JsonValue> take() { return std::move(m_result); }

private:
    struct Open {
        JsonValue value;
        std::string pendingName;
    };

    bool close()
    {
        JsonValue done = std::move(m_stack.back().value);
        m_stack.pop_back();
        return put(std::move(done));
    }

    bool put(JsonValue value)
    {
        if (m_stack.empty()) {
            m_result = std::move(value);
        } else if (Open &top = m_stack.back(); top.value.isObject()) {
            top.value.add(std::move(top.pendingName), std::move(value));
            top.pendingName.clear();
        } else {
            top.value.append(std::move(value));
        }
        return true;
    }

    std::vector<Open> m_stack;
    std::optional<JsonValue> m_result;
};

} // namespace

std::optional<JsonValue> parseJson(std::string_view utf8Text)
{
    // The reader underneath takes a NUL byte for the end of the input and skips a byte-order mark;
    // neither is white space, so either makes the text unacceptable.
    if (utf8Text.find('\0') != std::string_view::npos || utf8Text.starts_with("\xEF\xBB\xBF")) {
        return std::nullopt;
    }
    ModelBuilder builder;
    const bool ok = nlohmann::json::sax_parse(utf8Text, &builder, nlohmann::json::input_format_t::json, true, false);
    if (!ok) {
        return std::nullopt;
    }
    return builder.take();
}
