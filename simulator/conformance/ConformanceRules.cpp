/*
 * Holds the table of conformance rules that the monitor's findings name and the helpers that read
 * it: each rule has an id, a severity and its texts in Markdown, among them the fix.
 * findConformanceRule looks a rule up by id, conformanceRuleLink makes the id an anchor in the
 * document, and plainText strips the Markdown for plain output such as the monitor's summary and
 * report. The fix of unknown-type is built at first use from the request types the device serves,
 * so that it names each of them.
 */
#include "conformance/ConformanceRules.h"

#include "requests/RequestTypes.h"

#include <algorithm>

namespace kelvara::sim {

namespace {

// "Use the request types of the protocol: REGISTER, ...": every type the device serves.
std::string servedTypesFix()
{
    std::string text = "Use the request types of the protocol: ";
    const std::vector<std::string_view> types = servedRequestTypes();
    // No separator before the first type and ", " before each later one: types REGISTER and PING
    // give "Use the request types of the protocol: REGISTER, PING.".
    for (std::size_t i = 0; i < types.size(); ++i) {
        text.append(i == 0 ? "" : ", ").append(types[i]);
    }
    return text + ".";
}

} // namespace

std::span<const ConformanceRule> conformanceRules()
{
    // A function-local static, built once on the first call; being declared before the table, it
    // is ready when the table is initialized from it.
    static const std::string unknownTypeFix = servedTypesFix();
    // The texts are the cells of the tables in docs/conformance.md, word for word (a test holds them
    // alike), in the Markdown that the document uses.
    static const ConformanceRule rules[] = {
        { "invalid-request", ConformanceMonitor::Severity::Error,
            R"(The request's text is not one JSON object (the device answers "Neplatny pozadavek"), and it is not a request cut short (`split-request`).)",
            R"(A real device refuses it the same way; the client's request had no effect.)",
            R"(Send exactly one JSON object, in 7-bit ASCII with `\u` escapes for other characters (or in Windows-1250), ended by CR LF; see [protocol.md](protocol.md).)" },
        { "unknown-type", ConformanceMonitor::Severity::Error,
            R"(The request has no `type` the device serves, or a reply's type (the device answers `{}`).)",
            R"(Nothing happens; the client likely misspelled the type (types are case-sensitive).)", unknownTypeFix },
        { "not-registered", ConformanceMonitor::Severity::Error,
            R"(A request that needs a registration came from an address without one ("Klient neni zaregistrovan"). After the device forgot an address's registration by itself (a restart, or the operator removed it), the first such refusal is not counted: it is how the client learns of it.)",
            R"(The device knows a client only by its address; a client behind another interface or address is a stranger.)",
            R"(REGISTER first, from the same address the later requests come from; after a refusal as unregistered, REGISTER again before any other request.)" },
        { "malformed-member", ConformanceMonitor::Severity::Error,
            R"(A member was missing or of the wrong kind (a `port` that is no integer, `queues` that is no array, an unknown patient member): the request was abandoned without a reply.)",
            R"(The client waits for a reply that never comes; a real device drops the connection too.)",
            R"(Send every member the request needs, with the kind the protocol gives it.)" },
        { "repeated-member", ConformanceMonitor::Severity::Error,
            R"(The request holds an object that names a member twice, at any depth (`{"id":2,"id":3}`). The device answers "Neplatny pozadavek" and does nothing of it.)",
            R"(Such an object has no agreed meaning (one reader takes the first member, another the last), so the device never acts on one; the client's request had no effect.)",
            R"(Name each member once in every object: build requests with a JSON library from an object or a map rather than by joining texts.)" },
        { "split-request", ConformanceMonitor::Severity::Error,
            R"(The bytes the device read, fewer than 16384, held no line end and stopped inside a JSON text: the request was cut short. The device answers "Neplatny pozadavek" as for `invalid-request`, and this is the only finding such a request makes, whether the rest came at once, later or never.)",
            R"(The device reads a request once; the rest is never seen, so the request fails.)",
            R"(Write each request in one write (one `send` of the whole text), ended by CR LF.)" },
        { "request-too-long", ConformanceMonitor::Severity::Error,
            R"(The request filled the 16384 bytes that the device reads at once, with no line end, and went on: the device answers "Neplatny pozadavek" and reads the rest only to throw it away.)",
            R"(The device takes at most 16384 bytes for a request; a longer one is never served.)",
            R"(Keep each request, its CR LF included, within 16384 bytes: send only the members that change, and shorten long texts.)" },
        { "listener-refused", ConformanceMonitor::Severity::Error,
            R"(A notification to the client's registered port was refused.)",
            R"(The client misses state changes and patient updates.)",
            R"(Listen on the registered port for as long as the registration stands, or UNREGISTER first.)" },
        { "listener-no-accept", ConformanceMonitor::Severity::Error,
            R"(The connection to the client's listener was not made within 1000 ms. The client's system makes it for a listening socket before the program accepts it, so this shows a listener whose queue is full or a computer that does not answer.)",
            R"(Each notification waits a second for the client; the client misses it.)",
            R"(Accept connections promptly (a backlog, an accept loop that is always running).)" },
        { "listener-not-reading", ConformanceMonitor::Severity::Error,
            R"(The device could not write the whole message within 3000 ms: the client's listener took the connection but did not read. The device sees this only when the message is larger than what the two systems hold in their buffers (on loopback, a few hundred kilobytes); a shorter message counts as delivered once written, whether or not the program reads it.)",
            R"(The message is lost and the device waits.)", R"(Read each notification's connection to its end.)" },
        { "listener-failed", ConformanceMonitor::Severity::Error,
            R"(Any other failure while notifying the client (the connection broke).)", R"(The message may be lost.)",
            R"(Keep the listener's connections open until the device closes them.)" },
        { "duplicate-registration", ConformanceMonitor::Severity::Warning,
            R"(The same address and port registered more than once without unregistering.)",
            R"(Every entry gets every notification: the client receives each message several times.)",
            R"(REGISTER once per listener; UNREGISTER before registering again.)" },
        { "stale-registration", ConformanceMonitor::Severity::Warning,
            R"(A registration failed two or more notifications in a row and is still registered.)",
            R"(The device keeps trying a client that is gone, at a time-out each time.)",
            R"(UNREGISTER before the client ends or stops listening.)" },
        { "ping-rate", ConformanceMonitor::Severity::Warning,
            R"(More than 5 PING requests within one second from one address.)",
            R"(Each PING is a connection; a real device has little to spare.)",
            R"(PING about once a second; the hash tells when to fetch the list.)" },
        { "unknown-value", ConformanceMonitor::Severity::Warning,
            R"(An UPDATEPATIENT named a patient `state` or `cardInfo` that the device does not know (the example names the value and what the device took instead).)",
            R"(The device takes an unknown value silently as the default, `InQueue` or `None`: the patient's state or card changes to something the client did not mean.)",
            R"(Send only the values of the protocol: states `InQueue`, `Deleted`, `Added`, `Cleared`, `Returned`; cards `None`, `Different`, `Insurance` (case-sensitive).)" },
        { "ascii-round-trip", ConformanceMonitor::Severity::Warning,
            R"(An UPDATEPATIENT carried a text with "?" in a place where the patient's stored text has a character beyond 7-bit ASCII, the text being as long as the stored one.)",
            R"(The device's replies turn such characters into "?": a client that sends back what GETPATIENTS gave it replaces "Dvořáková" with "Dvo??kov?", and every client is notified of the damaged name.)",
            R"(Send only the members you change, or keep the texts that notifications brought in full (they are UTF-8); never send back a text read from a reply unless it is pure ASCII.)" },
        { "unchanged-fetch",
            ConformanceMonitor::Severity::Hint, R"(GETPATIENTS from a client that fetched the list before and knew its hash (the PING before that fetch gave it), when the last PING since that fetch gave that hash again and the list is still that list. A first fetch, a fetch after one whose list had changed since the PING before it (the client could not know that list's hash; clients compare hashes, they do not compute them), the first after registering again, a fetch after a notification (no PING since), and a fetch of a list that has changed are never counted; a fetch or PING whose reply a fault broke or delayed counts as none.)",
            R"(The list is fetched for nothing; a long list costs the device and the network.)",
            R"(Fetch only when the PING hash differs from the hash of the list you have.)" },
        { "connection-rate", ConformanceMonitor::Severity::Hint,
            R"(More than 10 connections within one second from one address.)",
            R"(The device serves one request per connection; many connections cost it more than the requests.)",
            R"(Poll less often; send only the requests that the hash or the notifications call for.)" },
    };
    // The span refers to the static array, so it stays valid for the whole run.
    return rules;
}

const ConformanceRule *findConformanceRule(std::string_view id)
{
    // A linear search over the table; the first rule with the id is returned.
    const auto rules = conformanceRules();
    const auto found
        = std::find_if(rules.begin(), rules.end(), [id](const ConformanceRule &rule) { return rule.id == id; });
    // nullptr for an id that is not in the table, which fixOf turns into an empty fix.
    return found == rules.end() ? nullptr : &*found;
}

std::string conformanceRuleLink(std::string_view rule)
{
    // The id is used as given, without a check against the table: "ping-rate" gives
    // "docs/conformance.md#ping-rate".
    return "docs/conformance.md#" + std::string(rule);
}

std::string plainText(std::string_view markdown)
{
    std::string text;
    for (std::size_t i = 0; i < markdown.size(); ++i) {
        const char c = markdown[i];
        if (c == '`') {
            continue;
        }
        // A link [words](target) reads as its words.
        if (c == ']' && i + 1 < markdown.size() && markdown[i + 1] == '(') {
            // From a "]" directly followed by "(", everything up to the first ")" is skipped:
            // "[protocol.md](protocol.md)" reads "protocol.md". Without a ")" the "]" is kept as
            // text.
            const std::size_t close = markdown.find(')', i);
            if (close != std::string_view::npos) {
                i = close;
                continue;
            }
        }
        // Every "[" is dropped, whether or not it opens a link, while a "]" not followed by "("
        // stays.
        if (c == '[') {
            continue;
        }
        text += c;
    }
    return text;
}

} // namespace kelvara::sim
