/*
 * Builds the lists handed across the library boundary and keeps them alive until they come back.
 * Each list converts its texts with utf8ToWindows1250 and packs them into one NUL-separated block,
 * then builds pointers into that block; for patients it also builds records whose text fields
 * point there. The owning object is stored in a process-wide map, keyed by the address of its
 * pointer array, which is the address the caller receives. Giving that address back erases the
 * entry and frees it all, and one mutex guards both maps.
 */
#include "BoundaryLists.h"

#include "common/Windows1250.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace kelvara {

namespace {

// All the texts of one list in one block, NUL-terminated one after the other.
class TextBlock
{
public:
    // Each text in the ANSI code page.
    void add(const std::string &utf8) { m_texts.push_back(utf8ToWindows1250(utf8)); }

    // Places every text; the i-th text added is at text(i) afterwards.
    void seal()
    {
        // One extra byte per text for its NUL, so the texts "ab" and "" need 3 + 1 = 4 bytes.
        std::size_t size = 0;
        for (const auto &text : m_texts) {
            size += text.size() + 1;
        }
        m_block = std::make_unique<char[]>(size);
        char *next = m_block.get();
        for (const auto &text : m_texts) {
            std::memcpy(next, text.c_str(), text.size() + 1);
            m_starts.push_back(next);
            next += text.size() + 1;
        }
        // The converted copies are dropped once placed, so seal is meant to run once, after the
        // last add.
        m_texts.clear();
    }

    // The index must be below the number of texts sealed; nothing checks it.
    char *text(std::size_t index) const { return m_starts[index]; }

private:
    std::vector<std::string> m_texts;
    std::unique_ptr<char[]> m_block;
    std::vector<char *> m_starts;
};

struct PatientList {
    // Sized once before any pointer to a record is taken, so the addresses in pointers stay valid.
    std::vector<TPacient> records;
    std::vector<PPacient> pointers;
    TextBlock texts;
};

struct TextList {
    std::vector<char *> pointers;
    TextBlock texts;
};

// Lists handed out, by the address that the caller holds.
struct Lists {
    std::mutex mutex;
    std::map<const void *, std::unique_ptr<PatientList>> patients;
    std::map<const void *, std::unique_ptr<TextList>> texts;
};

Lists &lists()
{
    // Never destroyed: a host may give a list back while the process ends.
    static Lists *const kInstance = new Lists;
    return *kInstance;
}

// The order here fixes each text's place in the block: patient i's field f is text i * 10 + f, so
// patient 2's jmeno is text 23.
constexpr std::array<std::string Patient::*, 10> kRecordTexts
    = { &Patient::registrace, &Patient::odbaveni, &Patient::titulPred, &Patient::jmeno, &Patient::prijmeni,
          &Patient::titulZa, &Patient::rc, &Patient::zp, &Patient::duvod, &Patient::jazyk };

std::size_t capped(std::size_t size)
{
    // Entries past kMaxListEntries are silently left out, and the count reports only those kept.
    return std::min<std::size_t>(size, kMaxListEntries);
}

template <typename List> bool takeBack(std::map<const void *, std::unique_ptr<List>> &handedOut, const void *list)
{
    std::unique_ptr<List> found;
    {
        std::lock_guard lock(lists().mutex);
        const auto entry = handedOut.find(list);
        if (entry == handedOut.end()) {
            return false;
        }
        // Moving the list out lets it be destroyed at return, after the lock is released.
        found = std::move(entry->second);
        handedOut.erase(entry);
    }
    return true;
}

} // namespace

PPacientArray handOutPatients(const std::vector<Patient> &patients, std::int32_t &count)
{
    // The count is zero whenever null comes back, including for an empty input.
    count = 0;
    const std::size_t size = capped(patients.size());
    if (size == 0) {
        return nullptr;
    }
    auto list = std::make_unique<PatientList>();
    for (std::size_t i = 0; i < size; ++i) {
        for (const auto text : kRecordTexts) {
            list->texts.add(patients[i].*text);
        }
    }
    list->texts.seal();
    list->records.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        const Patient &patient = patients[i];
        TPacient &record = list->records[i];
        const auto text = [&](std::size_t field) { return list->texts.text(i * kRecordTexts.size() + field); };
        record.id = patient.id;
        record.registrace = text(0);
        record.odbaveni = text(1);
        record.titulPred = text(2);
        record.jmeno = text(3);
        record.prijmeni = text(4);
        record.titulZa = text(5);
        record.rc = text(6);
        record.zp = text(7);
        record.duvod = text(8);
        record.frontaId = patient.frontaId;
        record.stav = static_cast<std::int32_t>(patient.stav);
        record.jazyk = text(9);
        record.karta = static_cast<std::int32_t>(patient.karta);
        list->pointers.push_back(&record);
    }
    // The caller indexes the array type; only the entries up to the count exist.
    const auto address = reinterpret_cast<PPacientArray>(list->pointers.data());
    {
        std::lock_guard lock(lists().mutex);
        // The key is the pointer array's buffer, which moving the owning unique_ptr leaves in
        // place.
        lists().patients.emplace(address, std::move(list));
    }
    // The count is set only after the list is registered, so a nonzero count always matches a list
    // that can be taken back.
    count = static_cast<std::int32_t>(size);
    return address;
}

PStringArray handOutTexts(const std::vector<std::string> &utf8Texts, std::int32_t &count)
{
    count = 0;
    const std::size_t size = capped(utf8Texts.size());
    if (size == 0) {
        return nullptr;
    }
    auto list = std::make_unique<TextList>();
    for (std::size_t i = 0; i < size; ++i) {
        list->texts.add(utf8Texts[i]);
    }
    list->texts.seal();
    for (std::size_t i = 0; i < size; ++i) {
        list->pointers.push_back(list->texts.text(i));
    }
    const auto address = reinterpret_cast<PStringArray>(list->pointers.data());
    {
        std::lock_guard lock(lists().mutex);
        lists().texts.emplace(address, std::move(list));
    }
    count = static_cast<std::int32_t>(size);
    return address;
}

bool takeBackPatients(PPacientArray list)
{
    return takeBack(lists().patients, list);
}

bool takeBackTexts(PStringArray list)
{
    return takeBack(lists().texts, list);
}

std::size_t listsHandedOut()
{
    std::lock_guard lock(lists().mutex);
    return lists().patients.size() + lists().texts.size();
}

} // namespace kelvara
