#include "requests/DeliveryReport.h"

#include <stdexcept>

void DeliveryReport::ThrowFirstFailure() const
{
    if (!failed.empty()) {
        throw std::runtime_error(firstFailure);
    }
}
