#pragma once

#include <cstddef>

// The bytes of this process held in memory now (its resident set), as the system counts them.
std::size_t ResidentBytes();
