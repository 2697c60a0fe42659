/*
 * Holds one patient record and moves its fields in and out by TPacientItem. Load copies chosen
 * fields from another record with the same id, and getValueStr and getValueInt read a field as
 * text or as a number. LoadFromJSON and SavetoJSON read and write the JSON object form.
 * LoadFromJSON returns the set of items it read, and SavetoJSON takes such a set to limit what it
 * writes, an empty set meaning every field. toHashText and toDebugText flatten the record into one
 * string.
 */
#include "patients/Pacient.h"

#include "common/JsonReader.h"
#include "patients/PatientDateTime.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace kelvara::sim {

namespace {

// Shows an item by its ordinal number, as the error messages below do.
std::string ordinalText(TPacientItem item)
{
    return std::to_string(static_cast<unsigned>(item));
}

// These are the two items SavetoJSON writes as JSON numbers through getValueInt; every other item
// goes out as text.
bool isNumericItem(TPacientItem item)
{
    return item == TPacientItem::piId || item == TPacientItem::piFrontaId;
}

// id and queueID are taken only as JSON numbers written as decimal integers within 32 bits.
std::int32_t readIntegerMember(const std::string &key, const JsonValue &value)
{
    // The bounds passed are those of std::int32_t, so a value that passes readJsonWhole keeps its
    // value through the cast.
    return static_cast<std::int32_t>(
        readJsonWhole(value, key, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Every text of an enumeration from ordinal 0 to `count` - 1, for a message.
template <typename Enum> std::string choices(std::string (*toText)(Enum), int count)
{
    std::string list;
    for (int ordinal = 0; ordinal < count; ++ordinal) {
        // Joins the texts with a comma and a space: with count 3 and texts A, B and C, the list is
        // "A, B, C".
        list += (list.empty() ? "" : ", ") + toText(static_cast<Enum>(ordinal));
    }
    return list;
}

// The value that `text` names; an unknown text gives ordinal 0 (the protocol's default), or is
// refused.
template <typename Enum>
Enum readValueMember(const std::string &key, const JsonValue &value, Enum (*fromText)(std::string_view),
    std::string (*toText)(Enum), int count, UnknownValues unknown)
{
    const std::string text = readJsonText(value, key);
    const Enum read = fromText(text);
    // A text that fromText does not know comes back as ordinal 0, whose text differs, so the round
    // trip detects it. Only a text equal to its value's own text passes under Refuse.
    if (unknown == UnknownValues::Refuse && toText(read) != text) {
        throw JsonReadError("\"" + key + "\" must be one of " + choices(toText, count) + ", not \"" + text + "\"");
    }
    return read;
}

} // namespace

std::unique_ptr<TPacient> TPacient::Clone() const
{
    return std::make_unique<TPacient>(*this);
}

void TPacient::Load(const TPacient &aPac, TPacientItemSet aPacItemSet)
{
    // A record with another id is ignored without any sign, so callers must match ids first.
    if (aPac.id != id) {
        return;
    }
    const auto take = [&](TPacientItem item, auto &field, const auto &source) {
        // Fields outside aPacItemSet keep their current values.
        if (aPacItemSet.contains(item)) {
            field = source;
        }
    };
    take(TPacientItem::piId, id, aPac.id);
    take(TPacientItem::piRegistrace, registrace, aPac.registrace);
    take(TPacientItem::piOdbaveni, odbaveni, aPac.odbaveni);
    take(TPacientItem::piTitulPred, titulPred, aPac.titulPred);
    take(TPacientItem::piJmeno, jmeno, aPac.jmeno);
    take(TPacientItem::piPrijmeni, prijmeni, aPac.prijmeni);
    take(TPacientItem::piTitulZa, titulZa, aPac.titulZa);
    take(TPacientItem::piRc, rc, aPac.rc);
    take(TPacientItem::piZp, zp, aPac.zp);
    take(TPacientItem::piDuvod, duvod, aPac.duvod);
    take(TPacientItem::piFrontaId, frontaId, aPac.frontaId);
    take(TPacientItem::piJazyk, jazyk, aPac.jazyk);
    take(TPacientItem::piStav, stav, aPac.stav);
    take(TPacientItem::piKarta, karta, aPac.karta);
}

std::string TPacient::getValueStr(TPacientItem aTyp) const
{
    switch (aTyp) {
    case TPacientItem::piId:
        return std::to_string(id);
    case TPacientItem::piRegistrace:
        return patientDateText(registrace);
    case TPacientItem::piOdbaveni:
        return patientDateText(odbaveni);
    case TPacientItem::piTitulPred:
        return titulPred;
    case TPacientItem::piJmeno:
        return jmeno;
    case TPacientItem::piPrijmeni:
        return prijmeni;
    case TPacientItem::piTitulZa:
        return titulZa;
    case TPacientItem::piRc:
        return rc;
    case TPacientItem::piZp:
        return zp;
    case TPacientItem::piDuvod:
        return duvod;
    case TPacientItem::piFrontaId:
        return std::to_string(frontaId);
    case TPacientItem::piJazyk:
        return jazyk;
    case TPacientItem::piStav:
        return TStavPacientToString(stav);
    case TPacientItem::piKarta:
        return TKartaPacientToString(karta);
    case TPacientItem::piNone:
        break;
    }
    // piNone, and any ordinal outside the named items, falls through the switch to here.
    throw std::runtime_error("TPacient.getValueStr does not know the item " + ordinalText(aTyp));
}

std::int32_t TPacient::getValueInt(TPacientItem aTyp) const
{
    if (aTyp == TPacientItem::piId) {
        return id;
    }
    if (aTyp == TPacientItem::piFrontaId) {
        return frontaId;
    }
    // Only the two numeric items have an integer form; asking for any other item throws.
    throw std::runtime_error("TPacient.getValueInt does not know the item " + ordinalText(aTyp));
}

std::string TPacient::toDebugText(const std::string &aSep) const
{
    // Dates use debugDateText rather than the protocol text, and stav is shown by its ordinal
    // number rather than by its name.
    return "id: " + std::to_string(id) + aSep + "registrace: " + debugDateText(registrace) + aSep
        + "odbaveni: " + debugDateText(odbaveni) + aSep + "titulPred: " + titulPred + aSep + "jmeno: " + jmeno + aSep
        + "prijmeni: " + prijmeni + aSep + "titulZa: " + titulZa + aSep + "rc: " + rc + aSep + "zp: " + zp + aSep
        + "duvod: " + duvod + aSep + "frontaId: " + std::to_string(frontaId) + aSep
        + "stav: " + std::to_string(static_cast<unsigned>(stav));
}

std::string TPacient::toHashText() const
{
    std::string text;
    // Walks the items from kFirstPacientField to kLastPacientField in order and joins their
    // getValueStr texts with no separator.
    for (auto i = static_cast<unsigned>(kFirstPacientField); i <= static_cast<unsigned>(kLastPacientField); ++i) {
        text += getValueStr(static_cast<TPacientItem>(i));
    }
    return text;
}

TPacientItemSet TPacient::LoadFromJSON(const JsonValue &aJsObj, UnknownValues aUnknown)
{
    if (!aJsObj.isObject()) {
        throw JsonReadError("a patient must be a JSON object");
    }
    TPacientItemSet items;
    // Fields are assigned as each member is read, so when a later member throws, the members
    // before it have already changed this record.
    for (std::size_t i = 0; i < aJsObj.size(); ++i) {
        const auto &key = aJsObj.nameAt(i);
        const auto &value = aJsObj.at(i);
        const auto item = StringToTPacientItem(key);
        switch (item) {
        case TPacientItem::piNone:
            // A member name that is not a patient item refuses the whole object.
            throw unknownMember(key);
        case TPacientItem::piId:
            id = readIntegerMember(key, value);
            break;
        case TPacientItem::piFrontaId:
            frontaId = readIntegerMember(key, value);
            break;
        case TPacientItem::piRegistrace:
            registrace = PacientTextToDateTime(readJsonText(value, key));
            break;
        case TPacientItem::piOdbaveni:
            odbaveni = PacientTextToDateTime(readJsonText(value, key));
            break;
        case TPacientItem::piTitulPred:
            titulPred = readJsonText(value, key);
            break;
        case TPacientItem::piJmeno:
            jmeno = readJsonText(value, key);
            break;
        case TPacientItem::piPrijmeni:
            prijmeni = readJsonText(value, key);
            break;
        case TPacientItem::piTitulZa:
            titulZa = readJsonText(value, key);
            break;
        case TPacientItem::piRc:
            rc = readJsonText(value, key);
            break;
        case TPacientItem::piZp:
            zp = readJsonText(value, key);
            break;
        case TPacientItem::piDuvod:
            duvod = readJsonText(value, key);
            break;
        case TPacientItem::piJazyk:
            jazyk = readJsonText(value, key);
            break;
        case TPacientItem::piStav:
            // The counts give how many ordinals, starting from 0, the refusal message lists: five
            // for stav and three for karta.
            stav = readValueMember(key, value, StringToTStavPacient, TStavPacientToString, 5, aUnknown);
            break;
        case TPacientItem::piKarta:
            karta = readValueMember(key, value, StringToTKartaPacient, TKartaPacientToString, 3, aUnknown);
            break;
        }
        // The returned set tells the caller which fields the object supplied; fields it did not
        // name keep their values.
        items.insert(item);
    }
    return items;
}

JsonValue TPacient::SavetoJSON(TPacientItemSet aItems) const
{
    auto object = JsonValue::object();
    for (auto i = static_cast<unsigned>(kFirstPacientField); i <= static_cast<unsigned>(kLastPacientField); ++i) {
        const auto item = static_cast<TPacientItem>(i);
        // An empty aItems selects every item.
        if (!aItems.empty() && !aItems.contains(item)) {
            continue;
        }
        const std::string key(TPacientItemToKey(item));
        // Numeric items are always written, zero included, while a text item whose text is empty
        // is left out of the object.
        if (isNumericItem(item)) {
            object.add(key, JsonValue::number(std::int64_t{ getValueInt(item) }));
        } else if (auto text = getValueStr(item); !text.empty()) {
            object.add(key, JsonValue::string(std::move(text)));
        }
    }
    return object;
}

} // namespace kelvara::sim
