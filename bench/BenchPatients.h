#pragma once

#include "patients/Pacient.h"

#include <cstddef>
#include <vector>

namespace kelvara::sim {

// A waiting room's worth of patients: ids 1 to `count`, every text field filled with names, birth
// numbers and reasons of the kind a practice has (some with Czech letters), arrivals spread over a
// day, queues 1 to 3 and every state and card kind. The same list for the same count.
std::vector<TPacient> makePatients(std::size_t count);

} // namespace kelvara::sim
