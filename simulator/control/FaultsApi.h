#pragma once

#include "control/ControlRoute.h"

#include <string>
#include <string_view>
#include <vector>

namespace kelvara::sim {

class SimulatedDevice;

// The control API's fault rules: the list with what each made, new rules, and their removal.
//
// Thread contract: any thread, several at once (the fault plan serializes itself).
class FaultsApi
{
public:
    explicit FaultsApi(SimulatedDevice &device);

    std::vector<ControlRoute> routes();

    // GET /faults: every rule with "injected", how many faults it made.
    ApiReply faults() const;
    // POST /faults with a rule or an array of rules: all are added or, for a faulty one, none
    // (400 with the reason). 201 with the rules as stored, with their ids.
    ApiReply addFaults(std::string_view body);
    // DELETE /faults/{id}: 200 {"removed":id}; 404 for an id that no rule has.
    ApiReply removeFault(const std::string &id);
    // DELETE /faults: 200 {"removed":N}.
    ApiReply clearFaults();

private:
    SimulatedDevice &m_device;
};

} // namespace kelvara::sim
