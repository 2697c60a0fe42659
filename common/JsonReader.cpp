/*
 * Reads values out of parsed JSON, raising JsonReadError with a message that names the member when
 * a value has the wrong kind or lies out of bounds. The free readJson* functions check a single
 * value; JsonObjectReader looks members up by name in the object it references and hands each one
 * to the matching reader, giving nothing when the member is absent. Both whole-number readers
 * share wholeDigits, which accepts only an optional minus and digits, and notWhole, which builds
 * their common message.
 */
#include "common/JsonReader.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace kelvara {

namespace {

std::string quoted(std::string_view name)
{
    return "\"" + std::string(name) + "\"";
}

// A bound as a person writes it: 3600, 0.5, 100000.
std::string boundText(double bound)
{
    char text[32];
    // With %.15g, 3600.0 prints as 3600 and 0.5 as 0.5, with no trailing zeros; 32 bytes hold
    // fifteen significant digits with sign and exponent.
    std::snprintf(text, sizeof text, "%.15g", bound);
    return text;
}

// The digits of a number written as a whole number, after an optional minus sign; none for a
// number with a fraction or an exponent.
std::optional<std::string_view> wholeDigits(const JsonValue &value, bool &negative)
{
    if (!value.isNumber()) {
        return std::nullopt;
    }
    std::string_view text = value.text();
    // The sign is reported separately, so readJsonUnsigned can refuse "-0" while converting only
    // its digit "0".
    negative = text.starts_with('-');
    if (negative) {
        text.remove_prefix(1);
    }
    // Text such as "1.5", "1e3" or a lone "-" gives none.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return text;
}

[[noreturn]] void notWhole(std::string_view name, std::string_view least, std::string_view most)
{
    throw JsonReadError(
        quoted(name) + " must be a whole number from " + std::string(least) + " to " + std::string(most));
}

} // namespace

JsonReadError unknownMember(std::string_view name, std::string_view known)
{
    return JsonReadError(
        "unknown member " + quoted(name) + (known.empty() ? std::string() : " (" + std::string(known) + ")"));
}

std::string readJsonText(const JsonValue &value, std::string_view name)
{
    if (!value.isString()) {
        throw JsonReadError(quoted(name) + " must be a text");
    }
    return value.text();
}

bool readJsonBoolean(const JsonValue &value, std::string_view name)
{
    if (value.kind() != JsonValue::Kind::True && value.kind() != JsonValue::Kind::False) {
        throw JsonReadError(quoted(name) + " must be true or false");
    }
    return value.kind() == JsonValue::Kind::True;
}

std::int64_t readJsonWhole(const JsonValue &value, std::string_view name, std::int64_t least, std::int64_t most)
{
    bool negative = false;
    // The digits only decide whether the text is a whole number; the conversion below uses the
    // full text.
    const std::optional<std::string_view> digits = wholeDigits(value, negative);
    // Parsed with its sign, so that the least 64-bit number is read too.
    const std::string_view text = value.text();
    std::int64_t number = 0;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), number);
    const bool read = digits && fault == std::errc() && end == text.data() + text.size();
    // The bounds are inclusive: with least 0 and most 10, 10 is returned and 11 raises.
    if (!read || number < least || number > most) {
        notWhole(name, std::to_string(least), std::to_string(most));
    }
    return number;
}

std::uint64_t readJsonUnsigned(const JsonValue &value, std::string_view name, std::uint64_t least, std::uint64_t most)
{
    bool negative = false;
    const std::optional<std::string_view> digits = wholeDigits(value, negative);
    std::uint64_t number = 0;
    const char *const last = digits ? digits->data() + digits->size() : nullptr;
    // Without digits the empty from_chars_result is never trusted, because `read` requires digits
    // first.
    const auto [end, fault] = digits ? std::from_chars(digits->data(), last, number) : std::from_chars_result{};
    const bool read = digits && !negative && fault == std::errc() && end == last;
    if (!read || number < least || number > most) {
        notWhole(name, std::to_string(least), std::to_string(most));
    }
    return number;
}

double readJsonNumber(const JsonValue &value, std::string_view name, NumberRange range)
{
    char *end = nullptr;
    // A value that is no number gives 0 here, but `read` is false; `end` reaching the NUL means
    // strtod consumed the whole text.
    const double number = value.isNumber() ? std::strtod(value.text().c_str(), &end) : 0.0;
    const bool read = value.isNumber() && *end == '\0';
    // With range {0, 1, true}, 0 is too low and 1 passes; "1e400" reads as infinity and fails the
    // upper bound.
    const bool low = range.aboveLeast ? !(number > range.least) : !(number >= range.least);
    if (!read || low || !(number <= range.most)) {
        throw JsonReadError(quoted(name) + " must be a number " + (range.aboveLeast ? "above " : "from ")
            + boundText(range.least) + (range.aboveLeast ? " and at most " : " to ") + boundText(range.most));
    }
    return number;
}

std::vector<std::string> readJsonTexts(const JsonValue &value, std::string_view name, std::size_t least)
{
    // One message covers every fault: wrong kind, too few elements or an element that is no text;
    // least 1 gives "at least 1 text".
    const auto fail = [&] {
        throw JsonReadError(quoted(name) + " must be an array of "
            + (least == 0 ? std::string("texts")
                          : "at least " + std::to_string(least) + (least == 1 ? " text" : " texts")));
    };
    if (!value.isArray() || value.size() < least) {
        fail();
    }
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Reading stops at the first element that is no text.
        if (!value.at(i).isString()) {
            fail();
        }
        texts.push_back(value.at(i).text());
    }
    return texts;
}

// Only a reference is kept, so `object` must outlive the reader.
JsonObjectReader::JsonObjectReader(const JsonValue &object, std::string_view what)
    : m_object(object)
{
    if (!object.isObject()) {
        throw JsonReadError(std::string(what) + " must be a JSON object");
    }
}

void JsonObjectReader::allowOnly(std::initializer_list<std::string_view> known, std::string_view hint) const
{
    // Members are checked in object order, and the first unknown one raises; every name is
    // compared with each entry of `known`.
    for (std::size_t i = 0; i < m_object.size(); ++i) {
        bool found = false;
        for (const std::string_view name : known) {
            found = found || name == m_object.nameAt(i);
        }
        if (!found) {
            throw unknownMember(m_object.nameAt(i), hint);
        }
    }
}

void JsonObjectReader::allowOnly(const std::set<std::string> &known, std::string_view hint) const
{
    for (std::size_t i = 0; i < m_object.size(); ++i) {
        // Same as the list overload, with a set lookup per member.
        if (!known.contains(m_object.nameAt(i))) {
            throw unknownMember(m_object.nameAt(i), hint);
        }
    }
}

const JsonValue &JsonObjectReader::require(std::string_view name) const
{
    const JsonValue *value = find(name);
    if (value == nullptr) {
        throw JsonReadError("missing member " + quoted(name));
    }
    return *value;
}

std::optional<std::string> JsonObjectReader::text(std::string_view name) const
{
    const JsonValue *value = find(name);
    return value == nullptr ? std::nullopt : std::optional(readJsonText(*value, name));
}

// The fallback is used only when the member is absent; a member of the wrong kind still raises.
std::string JsonObjectReader::text(std::string_view name, std::string fallback) const
{
    const JsonValue *value = find(name);
    return value == nullptr ? std::move(fallback) : readJsonText(*value, name);
}

std::optional<bool> JsonObjectReader::boolean(std::string_view name) const
{
    const JsonValue *value = find(name);
    return value == nullptr ? std::nullopt : std::optional(readJsonBoolean(*value, name));
}

bool JsonObjectReader::boolean(std::string_view name, bool fallback) const
{
    // Built on the optional overload, so a wrong kind raises instead of falling back.
    return boolean(name).value_or(fallback);
}

std::optional<double> JsonObjectReader::number(std::string_view name, NumberRange range) const
{
    const JsonValue *value = find(name);
    return value == nullptr ? std::nullopt : std::optional(readJsonNumber(*value, name, range));
}

std::optional<std::vector<std::string>> JsonObjectReader::texts(std::string_view name, std::size_t least) const
{
    const JsonValue *value = find(name);
    return value == nullptr ? std::nullopt : std::optional(readJsonTexts(*value, name, least));
}

const JsonValue *JsonObjectReader::objectMember(std::string_view name) const
{
    const JsonValue *value = find(name);
    // An absent member gives a null pointer rather than an error, so the caller must check it.
    if (value != nullptr && !value->isObject()) {
        throw JsonReadError(quoted(name) + " must be an object");
    }
    return value;
}

} // namespace kelvara
