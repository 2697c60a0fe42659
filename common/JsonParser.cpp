#include "common/JsonParser.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kelvara {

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
        m_stack.push_back({ JsonValue::object(), {}, {} });
        return true;
    }
    bool key(json::string_t &name)
    {
        Open &top = m_stack.back();
        if (!m_repeated && top.hasName(name)) {
            m_repeated = "repeated member \"" + name + "\"" + placeOfTop();
        }
        top.pendingName = std::move(name);
        return true;
    }
    bool end_object() { return close(); }

    bool start_array(std::size_t)
    {
        m_stack.push_back({ JsonValue::array(), {}, {} });
        return true;
    }
    bool end_array() { return close(); }

    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &error)
    {
        // The reader counts the bytes read, the faulty one included.
        m_errorOffset = position > 0 ? position - 1 : 0;
        m_errorReason = error.what();
        return false;
    }

    std::size_t errorOffset() const { return m_errorOffset; }
    // The reader's message without its "[json.exception...] " tag.
    std::string errorReason() const
    {
        const auto tagEnd = m_errorReason.find("] ");
        return tagEnd == std::string::npos ? m_errorReason : m_errorReason.substr(tagEnd + 2);
    }

    // The first repeated member name met, as a reason; none when every object's names differ.
    const std::optional<std::string> &repeated() const { return m_repeated; }

    std::optional<JsonValue> take() { return std::move(m_result); }

private:
    // Objects up to this many members are searched for a name; larger ones keep a set, so that an
    // object of a hundred thousand members costs no more than a hash lookup per member.
    static constexpr std::size_t kLinearSearchMembers = 16;

    struct Open {
        JsonValue value;
        std::string pendingName;
        std::unique_ptr<std::unordered_set<std::string>> names; // made once the object grows large

        bool hasName(const std::string &name)
        {
            if (!names && value.size() < kLinearSearchMembers) {
                for (std::size_t i = 0; i < value.size(); ++i) {
                    if (value.nameAt(i) == name) {
                        return true;
                    }
                }
                return false;
            }
            if (!names) {
                names = std::make_unique<std::unordered_set<std::string>>();
                for (std::size_t i = 0; i < value.size(); ++i) {
                    names->insert(value.nameAt(i));
                }
            }
            return !names->insert(name).second;
        }
    };

    // Where the innermost open object stands, as " in " and a JSON Pointer (RFC 6901); nothing at
    // the top level.
    std::string placeOfTop() const
    {
        std::string pointer;
        for (std::size_t level = 0; level + 1 < m_stack.size(); ++level) {
            const Open &open = m_stack[level];
            pointer += '/';
            if (!open.value.isObject()) {
                pointer += std::to_string(open.value.size());
                continue;
            }
            for (const char c : open.pendingName) {
                pointer += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
            }
        }
        return pointer.empty() ? std::string() : " in " + pointer;
    }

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
    std::optional<std::string> m_repeated;
    std::size_t m_errorOffset = 0;
    std::string m_errorReason;
};

} // namespace

std::optional<JsonValue> parseJson(std::string_view utf8Text)
{
    JsonParseError ignored;
    return parseJson(utf8Text, ignored);
}

std::optional<JsonValue> parseJson(std::string_view utf8Text, JsonParseError &error)
{
    // The reader underneath takes a NUL byte for the end of the input and skips a byte-order mark;
    // neither is white space, so either makes the text unacceptable.
    if (const auto nul = utf8Text.find('\0'); nul != std::string_view::npos) {
        error = { nul, "a NUL byte at byte " + std::to_string(nul + 1), false };
        return std::nullopt;
    }
    if (utf8Text.starts_with("\xEF\xBB\xBF")) {
        error = { 0, "a byte-order mark at the start", false };
        return std::nullopt;
    }
    ModelBuilder builder;
    const bool ok = nlohmann::json::sax_parse(utf8Text, &builder, nlohmann::json::input_format_t::json, true, false);
    if (!ok) {
        error = { builder.errorOffset(), builder.errorReason(), false };
        return std::nullopt;
    }
    if (builder.repeated()) {
        error = { utf8Text.size(), *builder.repeated(), true };
        return std::nullopt;
    }
    return builder.take();
}

} // namespace kelvara
