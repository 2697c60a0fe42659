// The first receipt of one TCP connection, served as the server serves it but without a socket.
// Every reply that would be written must be one JSON object in 7-bit ASCII, and so must the replies
// that another registered client gets afterwards for the patient list, its hash and the state:
// whatever one client sends, the others can still read the device. Every patient pushed as a
// notification must be JSON that reads back as the same patient. A failing request raises a
// std::exception, which ends its connection without a reply: that is the server's behaviour, not a
// finding.

#include "FuzzCheck.h"

#include "common/JsonParser.h"
#include "common/JsonWriter.h"
#include "patients/PatientRegister.h"
#include "protocol/RequestFraming.h"
#include "protocol/WireMessages.h"
#include "requests/ClientRegistry.h"
#include "requests/DeviceState.h"
#include "requests/RequestTypes.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

using namespace kelvara;
using namespace kelvara::sim;

namespace {

// The address every input comes from. It is registered, so the registered-only requests run their
// handlers; an UNREGISTER line followed by another request reaches the unregistered path.
constexpr const char *kCaller = "127.0.0.1";
// Another registered client, which asks after the input what every client would see.
constexpr const char *kObserver = "127.0.0.2";

// What a client would receive for a patient update: its text must read back as the same message.
DeliveryReport checkNotification(const JsonValue &patientObject, const std::string &)
{
    const std::string text = toCompactText(patientUpdateMessage(patientObject));
    const auto message = parseJson(text);
    fuzzCheck(message && message->find("patient") && *message->find("patient") == patientObject,
        "a pushed patient reads back as the same patient", text);
    return {};
}

// The device behind the request path: registry, device state, patients and the request service
// that the device's factory builds, with a notifier of its own that only checks the message, so
// that no input ever opens a connection (the device's own notifier would connect to the registered
// clients). Made anew for every input, so that each input is served from the same start and a
// finding replays alone. It logs nothing.
struct FuzzDevice {
    FuzzDevice()
    {
        state.set(OperatingState::Normal);
        registry.append(TRegisteredClient{ kCaller, 44444, { 1 }, 0 });
        registry.append(TRegisteredClient{ kObserver, 44445, { 1 }, 0 });
        for (const std::int32_t id : { 2, 3, 4 }) {
            TPacient patient;
            patient.id = id;
            patient.jmeno = "Jan";
            patient.prijmeni = "Nov\xC3\xA1k";
            patients.add(patient);
        }
    }

    ClientRegistry registry;
    DeviceState state;
    PatientRegister patients;
    RequestService service = makeRequestService({ .registry = registry,
        .state = state,
        .patients = patients,
        .log = [](const std::string &) {},
        .pushPatientUpdate = checkNotification,
        .observer = {} });
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > kConnectionBufferSize) {
        return 0; // a connection never reads more than this as its first receipt
    }
    const std::string_view receipt(reinterpret_cast<const char *>(data), size);
    FuzzDevice device;
    const auto deliver = [](const Response &, std::string_view reply) { checkAsciiJsonObject(reply); };
    try {
        device.service.serveReceipt(receipt, kCaller, deliver);
    } catch (const std::exception &) {
        // The request was abandoned: no reply, as on a connection.
    }
    for (const char *request : { "{\"type\":\"GETPATIENTS\"}\r\n", "{\"type\":\"PING\"}\r\n" }) {
        device.service.serveReceipt(request, kObserver, deliver);
    }
    return 0;
}
