/*
 * Maps the patient enums to and from their texts through three tables indexed by enum ordinal, so
 * each table's order must match its enum's.
 */
#include "patients/PatientTypes.h"

#include <array>
#include <cstddef>

namespace kelvara::sim {

namespace {

constexpr std::array<std::string_view, 5> kStavNames{ "InQueue", "Deleted", "Added", "Cleared", "Returned" };
constexpr std::array<std::string_view, 3> kArtaNames{ "None", "Different", "Insurance" };
// Index 0 is the empty key of piNone, so looking up "" also gives piNone.
constexpr std::array<std::string_view, 15> kItemKeys{ "", "id", "arrival", "departure", "title", "firstName",
    "lastName", "titleSuf", "rc", "kzp", "visitReason", "queueID", "lang", "state", "cardInfo" };

template <typename Enum, std::size_t N>
Enum findName(const std::array<std::string_view, N> &names, std::string_view text)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == text) {
            return static_cast<Enum>(i);
        }
    }
    // No match gives ordinal 0: "Added" gives spPridan (2), while "added" gives spFronta.
    return static_cast<Enum>(0);
}

} // namespace

std::string TStavPacientToString(TStavPacient aStav)
{
    // at() raises std::out_of_range for an ordinal past the table's end.
    return std::string(kStavNames.at(static_cast<std::size_t>(aStav)));
}

std::string TKartaPacientToString(TKartaPacient aKarta)
{
    return std::string(kArtaNames.at(static_cast<std::size_t>(aKarta)));
}

std::string_view TPacientItemToKey(TPacientItem aItem)
{
    return kItemKeys.at(static_cast<std::size_t>(aItem));
}

TPacientItem StringToTPacientItem(std::string_view aText)
{
    return findName<TPacientItem>(kItemKeys, aText);
}

TStavPacient StringToTStavPacient(std::string_view aText)
{
    return findName<TStavPacient>(kStavNames, aText);
}

TKartaPacient StringToTKartaPacient(std::string_view aText)
{
    return findName<TKartaPacient>(kArtaNames, aText);
}

} // namespace kelvara::sim
