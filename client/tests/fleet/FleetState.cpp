/*
 * Reads the fleet's JSON state file into a FleetState: the broadcast address, the client's
 * address, and each device's id, address and control port in the file's order. An unreadable file,
 * text that is not an object, or a missing member ends in a std::runtime_error that names the
 * file.
 */
#include "FleetState.h"

#include "common/DecimalInteger.h"
#include "common/JsonParser.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace kelvara::testing {

namespace {

// Throws with the file path and the member name when the member is absent, so no field read below
// needs a check of its own.
const JsonValue &member(const JsonValue &object, std::string_view name, const std::string &path)
{
    const JsonValue *value = object.find(name);
    if (value == nullptr) {
        throw std::runtime_error(path + ": no member \"" + std::string(name) + "\"");
    }
    return *value;
}

} // namespace

FleetState readFleetState(const std::string &path)
{
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot read the fleet's state file " + path);
    }
    std::ostringstream text;
    text << file.rdbuf();
    const std::optional<JsonValue> parsed = parseJson(text.str());
    if (!parsed || !parsed->isObject()) {
        throw std::runtime_error(path + " holds no JSON object");
    }
    const JsonValue &root = *parsed;
    FleetState state;
    state.broadcast = member(root, "broadcast", path).text();
    state.clientAddress = member(member(root, "client", path), "address", path).text();
    const JsonValue &devices = member(root, "devices", path);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const JsonValue &device = devices.at(i);
        const auto port = parseDecimalInt32(member(device, "controlPort", path).text());
        // The text must be a decimal number from 1 to 65535 before it is narrowed to 16 bits; 0 or
        // 70000 would be refused.
        if (!port || *port < 1 || *port > 65535) {
            throw std::runtime_error(path + ": a device's controlPort is no port");
        }
        state.devices.push_back({ member(device, "id", path).text(), member(device, "address", path).text(),
            static_cast<std::uint16_t>(*port) });
    }
    return state;
}

} // namespace kelvara::testing
