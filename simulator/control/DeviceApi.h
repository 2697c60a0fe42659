#pragma once

#include "control/ControlRoute.h"

#include <string_view>
#include <vector>

namespace kelvara::sim {

class RefusalRecord;
class SimulatedDevice;

// The control API's device: its status, start, stop, restart and operating state. Every change goes
// through the device's operator operations, so it makes the same notifications and log lines as the
// operator's action.
//
// Thread contract: any thread, several at once (the device serializes itself).
class DeviceApi
{
public:
    // `refusals` is what GET /device reports of the requests refused before any route.
    DeviceApi(SimulatedDevice &device, const RefusalRecord &refusals);

    std::vector<ControlRoute> routes();

    // GET /device: {"id","started","state","tcpPort","udpPort","patients","clients","logWriteError",
    // "refused"}: "logWriteError" null while the log is written (or has nowhere to go), else why it
    // could not be; "refused" the requests refused per reason: {"host","origin","token","contentType"}.
    ApiReply device() const;
    // POST /device/start and /device/stop: the status; 409 when already so; 500 when a server
    // cannot start (the device then counts as started, as after the operator's click).
    ApiReply start();
    ApiReply stop();
    // POST /device/restart, with no body or {"newId":true|false}: the device restarts as a rebooted
    // one (registry emptied, identifier kept or new); the status; 500 when a server cannot start.
    ApiReply restart(std::string_view body);
    // PUT /device/state with {"state":"normal"|"break"|"off"}: the status and "failed", the clients
    // that the notification did not reach ("ip:port"); 409 when stopped.
    ApiReply setState(std::string_view body);

private:
    // The device's status, as the operations answer it.
    ApiReply status() const;

    SimulatedDevice &m_device;
    const RefusalRecord &m_refusals;
};

} // namespace kelvara::sim
