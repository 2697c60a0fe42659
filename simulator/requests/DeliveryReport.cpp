/*
 * Turns a report in which any entry failed into a std::runtime_error carrying the first failure's
 * message.
 */
#include "requests/DeliveryReport.h"

#include <stdexcept>

namespace kelvara::sim {

void DeliveryReport::throwFirstFailure() const
{
    if (!failed.empty()) {
        throw std::runtime_error(firstFailure);
    }
}

} // namespace kelvara::sim
