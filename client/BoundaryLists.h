#pragma once

#include "KelvaraTypes.h"
#include "kelvara/Patient.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvara {

// The lists that the library hands out across its boundary, with their records and texts
// converted to the system's ANSI code page. Each list is one allocation of the library's, known
// by its address until it is given back; an empty list is handed out as null. At most
// kMaxListEntries entries are handed out. Any thread may call.

PPacientArray handOutPatients(const std::vector<Patient> &patients, std::int32_t &count);
PStringArray handOutTexts(const std::vector<std::string> &utf8Texts, std::int32_t &count);

// Frees a list that was handed out and not given back yet; anything else (null, an unknown
// address, a list given back before) is left alone. True when a list was freed.
bool takeBackPatients(PPacientArray list);
bool takeBackTexts(PStringArray list);

// Lists handed out and not given back.
std::size_t listsHandedOut();

} // namespace kelvara
