/*
 * Joins the route tables of the registration, waiting-room and device groups into one list, built
 * once, and derives from it both the served type names and the device's RequestService.
 */
#include "requests/RequestTypes.h"

#include "requests/DeviceRequests.h"
#include "requests/RegistrationRequests.h"
#include "requests/WaitingRoomRequests.h"

#include <utility>

namespace kelvara::sim {

std::span<const RequestRoute> requestRoutes()
{
    // Built on the first call by thread-safe static initialization; the returned span points into
    // this vector, which lives until the program ends.
    static const std::vector<RequestRoute> routes = [] {
        std::vector<RequestRoute> joined;
        for (const std::span<const RequestRoute> group :
            { registrationRequests(), waitingRoomRequests(), deviceRequests() }) {
            joined.insert(joined.end(), group.begin(), group.end());
        }
        return joined;
    }();
    return routes;
}

std::vector<std::string_view> servedRequestTypes()
{
    std::vector<std::string_view> names;
    for (const RequestRoute &route : requestRoutes()) {
        if (route.access != RequestAccess::Unsupported) {
            names.push_back(messageTypeName(route.type));
        }
    }
    return names;
}

RequestService makeRequestService(RequestContext context)
{
    return RequestService(std::move(context), requestRoutes());
}

} // namespace kelvara::sim
