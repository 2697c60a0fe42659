/*
 * Supplies a fixed route table for requests aimed at the device itself: each route pairs a message
 * type with who may send it, an optional log text and a handler. The handlers write the OK reply
 * into the response; STOP and ENDSTOP also set the shared device state and log the sender's
 * address.
 */
#include "requests/DeviceRequests.h"

#include "protocol/WireMessages.h"
#include "requests/RequestContext.h"

namespace kelvara::sim {

namespace {

void stop(const RequestContext &device, const RequestCall &call, Response &response)
{
    response.object = okReply();
    device.state.set(OperatingState::Break);
    device.log("State set to break by STOP from " + call.client->ip);
}

void endStop(const RequestContext &device, const RequestCall &call, Response &response)
{
    response.object = okReply();
    device.state.set(OperatingState::Normal);
    device.log("State set to normal by ENDSTOP from " + call.client->ip);
}

void acknowledge(const RequestContext &, const RequestCall &, Response &response)
{
    response.object = okReply();
}

// The Unsupported routes carry a null handler, and they and LOG carry no log text.
constexpr RequestRoute kDeviceRoutes[] = {
    { mtStop, RequestAccess::Registered, "Stop request received", stop },
    { mtEndStop, RequestAccess::Registered, "Endstop request received", endStop },
    { mtLog, RequestAccess::Registered, {}, acknowledge },
    { mtGetConfigFile, RequestAccess::Unsupported, {}, nullptr },
    { mtSetConfigFile, RequestAccess::Unsupported, {}, nullptr },
    { mtGetPicture, RequestAccess::Unsupported, {}, nullptr },
};

} // namespace

std::span<const RequestRoute> deviceRequests()
{
    return kDeviceRoutes;
}

} // namespace kelvara::sim
