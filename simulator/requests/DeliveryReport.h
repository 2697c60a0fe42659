#pragma once

#include "protocol/TrafficObserver.h"
#include "requests/ClientAddress.h"

#include <string>
#include <vector>

namespace kelvara::sim {

// How the message went to one entry.
struct DeliveryOutcome {
    ClientAddress client;
    ListenerVerdict verdict = ListenerVerdict::Delivered;
    std::string detail; // the failure's reason; empty when delivered
    std::string fault; // the log line of the injected fault that replaced the delivery; empty: none
};

// What delivering one notification to the registered clients did. Every entry is tried, so a
// failure never keeps the message from the entries after it.
struct DeliveryReport {
    // "ip:port" of every entry that did not get the message, in registry order (the port as used:
    // its low 16 bits).
    std::vector<std::string> failed;
    // The first failure's message, naming its address and port; empty when every entry got it.
    std::string firstFailure;
    // Every entry, in the order given.
    std::vector<DeliveryOutcome> outcomes;
    // The message's text as sent (UTF-8), when there was an entry to send it to.
    std::string message;

    bool succeeded() const { return failed.empty(); }

    // Raises std::runtime_error with the first failure's message when an entry failed: what the
    // operator's actions show in the error box.
    void throwFirstFailure() const;
};

} // namespace kelvara::sim
