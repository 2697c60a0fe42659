#pragma once

#include <cstddef>

namespace kelvara::sim {

// The bytes of this process held in memory now (its resident set), as the system counts them.
std::size_t residentBytes();

} // namespace kelvara::sim
