#pragma once

namespace kelvara::sim {

// Lowers the calling thread's scheduling priority below the window's: a long look through the log
// then takes the processor only when the window's thread does not need it. Does nothing where the
// system does not allow it.
void lowerThisThreadsPriority();

} // namespace kelvara::sim
