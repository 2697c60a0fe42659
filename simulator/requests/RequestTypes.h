#pragma once

#include "requests/RequestContext.h"
#include "requests/RequestRoute.h"
#include "requests/RequestService.h"

#include <span>
#include <string_view>
#include <vector>

namespace kelvara::sim {

// The request types the device serves, in one list: every group's routes, group after group.
// A new group is added to the list in RequestTypes.cpp; a new type to its group's table.
std::span<const RequestRoute> requestRoutes();

// The names of the types the device serves (not those it refuses as unsupported), in the order of
// requestRoutes(): what a client may send.
std::vector<std::string_view> servedRequestTypes();

// The request service of a device: requestRoutes() served on the parts of `context`. The device,
// the tests and the fuzzer build theirs here.
RequestService makeRequestService(RequestContext context);

} // namespace kelvara::sim
