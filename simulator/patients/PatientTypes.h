#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvara::sim {

// State of a patient; the ordinals are part of the debug text.
enum class TStavPacient : std::uint8_t { spFronta, spSmazan, spPridan, spOdbaven, spNavrat };

// Kind of card the patient presented.
enum class TKartaPacient : std::uint8_t { kpNeni, kpJina, kpPoj };

// One field of TPacient; loops over items run in this order.
enum class TPacientItem : std::uint8_t {
    piNone,
    piId,
    piRegistrace,
    piOdbaveni,
    piTitulPred,
    piJmeno,
    piPrijmeni,
    piTitulZa,
    piRc,
    piZp,
    piDuvod,
    piFrontaId,
    piJazyk,
    piStav,
    piKarta
};

inline constexpr TPacientItem kFirstPacientField = TPacientItem::piId;
inline constexpr TPacientItem kLastPacientField = TPacientItem::piKarta;

// A set of TPacientItem held as a 16-bit mask: bit n stands for the item of ordinal n.
class TPacientItemSet
{
public:
    constexpr TPacientItemSet() = default;
    constexpr TPacientItemSet(std::initializer_list<TPacientItem> items)
    {
        for (const auto item : items) {
            insert(item);
        }
    }

    constexpr void insert(TPacientItem item) { m_mask |= bit(item); }
    constexpr bool contains(TPacientItem item) const { return (m_mask & bit(item)) != 0; }
    constexpr bool empty() const { return m_mask == 0; }
    constexpr std::uint16_t mask() const { return m_mask; }

    constexpr bool operator==(const TPacientItemSet &) const = default;

private:
    static constexpr std::uint16_t bit(TPacientItem item)
    {
        return static_cast<std::uint16_t>(1u << static_cast<unsigned>(item));
    }

    std::uint16_t m_mask = 0;
};

std::string TStavPacientToString(TStavPacient aStav);
std::string TKartaPacientToString(TKartaPacient aKarta);

// The JSON key of an item; piNone has the empty key.
std::string_view TPacientItemToKey(TPacientItem aItem);

// Each runs through its table from ordinal 0 upwards and gives the first entry whose text equals
// `aText` exactly, else ordinal 0 (piNone, spFronta, kpNeni).
TPacientItem StringToTPacientItem(std::string_view aText);
TStavPacient StringToTStavPacient(std::string_view aText);
TKartaPacient StringToTKartaPacient(std::string_view aText);

} // namespace kelvara::sim
