/*
 * Reads the name list from the program's resources, parses it as JSON and turns it into a
 * CzechNames. The member helper demands a key or throws, texts demands a non-empty array of
 * strings, and titles reads entries of title, rate and an optional flag. shipped holds the result
 * in a function-local static, so the parse runs on the first call only. If that first parse
 * throws, the static stays uninitialised and the next call tries again.
 */
#include "scenario/CzechNames.h"

#include "common/JsonParser.h"

#include <QFile>

#include <stdexcept>

namespace kelvara::sim {

namespace {

// A missing key throws with the key's name rather than yielding a default, so a list lacking any
// section fails the whole load.
const JsonValue &member(const JsonValue &object, const char *name)
{
    const JsonValue *value = object.find(name);
    if (value == nullptr) {
        throw std::runtime_error(std::string("the name list has no \"") + name + "\"");
    }
    return *value;
}

std::vector<std::string> texts(const JsonValue &object, const char *name)
{
    const JsonValue &array = member(object, name);
    std::vector<std::string> result;
    for (std::size_t i = 0; i < array.size(); ++i) {
        result.push_back(array.at(i).text());
    }
    // Empty sections are rejected because the generator picks an entry by drawing an index below
    // the section's size.
    if (result.empty()) {
        throw std::runtime_error(std::string("the name list's \"") + name + "\" is empty");
    }
    return result;
}

std::vector<CzechNames::Title> titles(const JsonValue &object, const char *name)
{
    const JsonValue &array = member(object, name);
    std::vector<CzechNames::Title> result;
    for (std::size_t i = 0; i < array.size(); ++i) {
        const JsonValue &entry = array.at(i);
        CzechNames::Title title;
        title.title = member(entry, "title").text();
        // The rate arrives as text and goes through std::stoi, so a non-numeric value throws
        // std::invalid_argument out of the load.
        title.perMille = std::stoi(member(entry, "perMille").text());
        const JsonValue *withBefore = entry.find("withBefore");
        // True only when the member exists and is JSON true; an absent member or any other kind
        // gives false.
        title.withBefore = withBefore != nullptr && withBefore->kind() == JsonValue::Kind::True;
        result.push_back(std::move(title));
    }
    return result;
}

CzechNames load()
{
    QFile file(QStringLiteral(":/kelvara/scenario/czech-names.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("the name list is not among the program's resources");
    }
    const QByteArray bytes = file.readAll();
    JsonParseError error;
    const auto document = parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), error);
    if (!document) {
        throw std::runtime_error("the name list is not JSON: " + error.reason);
    }
    CzechNames names;
    names.male = texts(*document, "male");
    names.female = texts(*document, "female");
    const JsonValue &surnames = member(*document, "surnames");
    for (std::size_t i = 0; i < surnames.size(); ++i) {
        // Each surname is a two-element array: element 0 is the male form and element 1 the female
        // form.
        names.surnames.push_back({ surnames.at(i).at(0).text(), surnames.at(i).at(1).text() });
    }
    names.titlesBefore = titles(*document, "titlesBefore");
    names.titlesAfter = titles(*document, "titlesAfter");
    names.visitReasons = texts(*document, "visitReasons");
    names.insurers = texts(*document, "insurers");
    return names;
}

} // namespace

const CzechNames &CzechNames::shipped()
{
    // A static local is initialised once even when several threads call this at the same time.
    static const CzechNames kNames = load();
    return kNames;
}

} // namespace kelvara::sim
