#pragma once

#include "common/JsonValue.h"
#include "protocol/TrafficObserver.h"
#include "requests/ClientRegistry.h"
#include "requests/DeliveryReport.h"
#include "requests/DeviceState.h"

#include <functional>
#include <string>

namespace kelvara::sim {

class PatientRegister;

// What the request handlers act on: the parts of one device, the same for every request. Handlers
// run on connection threads, so every part serializes itself and every function may be called from
// any thread with no lock held; all of it must outlive the server.
struct RequestContext {
    ClientRegistry &registry;
    DeviceState &state;
    PatientRegister &patients;
    // The device's log; it may wait for the device's thread.
    std::function<void(const std::string &line)> log;
    // Pushes a patient that the client at `peerAddress` changed to every registered client; empty:
    // nothing is pushed.
    std::function<DeliveryReport(const JsonValue &patientObject, const std::string &peerAddress)> pushPatientUpdate;
    // Told what the clients do.
    TrafficObserver observer;
};

} // namespace kelvara::sim
