/*
 * Replays the exchange examples of docs/protocol.md against a simulated device on loopback and
 * checks that the device answers byte for byte. exampleBlocks parses each exchange block into
 * steps, and runBlock starts a fresh device loaded with the sample patient list for each block. In
 * runBlock, requests go over TCP through roundTrip, datagrams go to the device's UDP port,
 * operator lines set the device state, and notifications are matched on a NotificationListener.
 * The documented listener port and address are swapped for the live ones on both sent and expected
 * text. A second test checks that the document quotes the sample list's hashed text verbatim.
 */
#include "device/tests/DeviceThread.h"
#include "device/tests/TestServer.h"
#include "docs/tests/SourceFile.h"
#include "launch/PatientsFile.h"
#include "net/LocalIPv4Address.h"
#include "net/tests/LoopbackClient.h"
#include "net/tests/NotificationListener.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

// What the examples of docs/protocol.md stand for: the listener's port, and the address of the
// computer in a discovery answer.
constexpr std::string_view kDocumentedListenerPort = "44444";
// The whole fragment is matched, so only the ip field of a discovery answer receives this
// computer's address.
constexpr std::string_view kDocumentedAddress = R"("ip":"192.168.1.20")";
// Written in place of a reply or answer line, these mark that the device sends nothing.
constexpr std::string_view kNoReply = "(no reply)";
constexpr std::string_view kNoAnswer = "(no answer)";

// One line of an example block; the document explains the notation.
struct Step {
    // Request and Reply are TCP lines, Datagram and Answer are UDP, Notification arrives at the
    // listener, and Operator changes the device's state.
    enum class Kind { Request, Reply, Notification, Operator, Datagram, Answer };
    Kind kind;
    std::string text;
    // The line number in docs/protocol.md, counted from 1, which is used in failure traces.
    int line;
};

struct Block {
    int line;
    std::vector<Step> steps;
};

std::vector<Block> exampleBlocks(const std::string &document)
{
    // find_if takes the first match, so "<< " must come before "< ", since every notification line
    // also starts with "< ".
    static const std::vector<std::pair<std::string, Step::Kind>> kPrefixes = {
        { "<< ", Step::Kind::Notification },
        { "< ", Step::Kind::Reply },
        { "> ", Step::Kind::Request },
        { "! ", Step::Kind::Operator },
        { "U> ", Step::Kind::Datagram },
        { "U< ", Step::Kind::Answer },
    };
    std::vector<Block> blocks;
    bool inBlock = false;
    int number = 0;
    std::size_t start = 0;
    while (start < document.size()) {
        // For a last line without a newline, min clamps end to the size; start then passes the
        // size and the loop ends.
        const std::size_t end = std::min(document.find('\n', start), document.size());
        const std::string line = document.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!inBlock) {
            if (line == "```exchange") {
                inBlock = true;
                // A block records the line of its opening fence for the trace.
                blocks.push_back({ number, {} });
            }
            continue;
        }
        if (line == "```") {
            inBlock = false;
            continue;
        }
        // Blank lines and "# " comment lines inside a block are skipped.
        if (line.empty() || line.starts_with("# ")) {
            continue;
        }
        const auto prefix = std::find_if(kPrefixes.begin(), kPrefixes.end(),
            [&](const auto &candidate) { return line.starts_with(candidate.first); });
        if (prefix == kPrefixes.end()) {
            ADD_FAILURE() << "docs/protocol.md:" << number << ": not a line of an example: " << line;
            continue;
        }
        blocks.back().steps.push_back({ prefix->second, line.substr(prefix->first.size()), number });
    }
    // An unclosed block is still returned, with the steps read so far.
    EXPECT_FALSE(inBlock) << "an example block is not closed";
    return blocks;
}

std::string replaced(std::string text, std::string_view from, const std::string &to)
{
    // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
    // again; for example, "44444" replaced by "5044444" gives one substitution.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The next datagram on `socket`, waiting at most five seconds.
std::optional<std::string> receiveDatagram(asio::ip::udp::socket &socket)
{
    // 65536 bytes holds any UDP payload, so no datagram is cut short.
    std::array<char, 65536> buffer{};
    // Non-blocking: receive returns at once with an error while nothing has arrived. Every error
    // counts as "not yet", and the loop polls every 5 ms until the deadline.
    socket.non_blocking(true);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        asio::error_code error;
        const std::size_t length = socket.receive(asio::buffer(buffer), 0, error);
        if (!error) {
            return std::string(buffer.data(), length);
        }
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

// Runs one example block against a started device that holds the sample patient list.
void runBlock(const Block &block)
{
    DeviceSettings settings = loopbackSettings();
    settings.deviceId = "CI0001";
    DeviceThread thread(settings, false);
    SimulatedDevice &device = thread.device();
    device.loadPatients(loadPatientsFile(SourcePath("examples/patients.json")));
    device.start();
    NotificationListener listener;
    asio::io_context io;
    // Port 0 lets the system choose a free port on loopback.
    asio::ip::udp::socket discovery(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const asio::ip::udp::endpoint responder(asio::ip::address_v4::loopback(), device.udpPort());
    // The same substitutions apply to sent lines and expected lines, so both sides use the live
    // port and address.
    const auto text = [&](const Step &step) {
        return replaced(replaced(step.text, kDocumentedListenerPort, std::to_string(listener.port())),
            kDocumentedAddress, R"("ip":")" + LocalIPv4Address() + "\"");
    };

    const std::vector<Step> &steps = block.steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step &step = steps[i];
        SCOPED_TRACE("docs/protocol.md:" + std::to_string(step.line));
        switch (step.kind) {
        case Step::Kind::Request: {
            // Any notification still queued before a request is one the example does not show.
            ASSERT_TRUE(listener.silent()) << "a notification that the example does not show";
            std::string bytes;
            // Consecutive request lines are joined, each ending in CRLF, and sent in one
            // roundTrip. The loop leaves i on the step after them, which must be the reply; the
            // outer ++i then passes that reply.
            for (; i < steps.size() && steps[i].kind == Step::Kind::Request; ++i) {
                bytes += text(steps[i]) + "\r\n";
            }
            ASSERT_TRUE(i < steps.size() && steps[i].kind == Step::Kind::Reply) << "a request without its reply";
            // For "(no reply)", roundTrip must return an empty string.
            const std::string expected = steps[i].text == kNoReply ? std::string() : text(steps[i]);
            EXPECT_EQ(roundTrip(device.tcpPort(), bytes), expected) << "docs/protocol.md:" << steps[i].line;
            break;
        }
        case Step::Kind::Notification:
            EXPECT_EQ(listener.nextMessage(), text(step));
            break;
        case Step::Kind::Operator: {
            ASSERT_TRUE(listener.silent()) << "a notification that the example does not show";
            ASSERT_TRUE(step.text.starts_with("state ")) << "no such operator action: " << step.text;
            // substr(6) drops the "state " prefix.
            const std::optional<OperatingState> state = stateFromText(step.text.substr(6));
            ASSERT_TRUE(state) << "no such state: " << step.text;
            device.setState(*state);
            break;
        }
        case Step::Kind::Datagram: {
            discovery.send_to(asio::buffer(text(step)), responder);
            ASSERT_TRUE(i + 1 < steps.size() && steps[i + 1].kind == Step::Kind::Answer)
                << "a datagram without its answer";
            // ++i takes the answer, so the outer loop does not see it as a reply without a
            // request.
            const Step &answer = steps[++i];
            // Silence cannot be told from a slow answer by waiting. Instead, a further request is
            // sent, and the next datagram must be its DISCOVER_RESPONSE; an answer to the earlier
            // datagram would arrive first and fail the prefix check.
            if (answer.text == kNoAnswer) {
                // Datagrams are answered in order: the answer to a request sent next comes first.
                discovery.send_to(asio::buffer(std::string(R"({"type":"DISCOVER_REQUEST"})")), responder);
                const auto next = receiveDatagram(discovery);
                ASSERT_TRUE(next);
                EXPECT_EQ(next->rfind(R"({"type":"DISCOVER_RESPONSE")", 0), 0u) << "answered: " << *next;
            } else {
                EXPECT_EQ(receiveDatagram(discovery), text(answer)) << "docs/protocol.md:" << answer.line;
            }
            break;
        }
        // Reaching here means no request or datagram before this line took it.
        case Step::Kind::Reply:
        case Step::Kind::Answer:
            ADD_FAILURE() << "a reply without its request: " << step.text;
            break;
        }
    }
    // Notifications left over at the end of a block are also ones the example does not show.
    EXPECT_TRUE(listener.silent()) << "a notification that the example does not show";
}

// Every example of the protocol reference, sent to the simulated device on loopback: the document
// says what the device does, byte for byte.
TEST(ProtocolReference, EveryExampleIsWhatTheDeviceDoes)
{
    const std::vector<Block> blocks = exampleBlocks(ReadSourceFile("docs/protocol.md"));
    // An empty result means the document has no exchange blocks, or parsing found none.
    ASSERT_FALSE(blocks.empty());
    for (const Block &block : blocks) {
        SCOPED_TRACE("the example block at docs/protocol.md:" + std::to_string(block.line));
        EXPECT_FALSE(block.steps.empty());
        runBlock(block);
    }
}

// The sample patient list loads as the document describes it: the patient list form, in UTF-8,
// every patient with its id.
TEST(ProtocolReference, TheSamplePatientListIsTheDocumentedOne)
{
    // The patients' hash texts are concatenated in file order, and the document must quote that
    // whole string between backticks after the fixed sentence.
    const std::vector<TPacient> patients = loadPatientsFile(SourcePath("examples/patients.json"));
    std::string hashText;
    for (const TPacient &patient : patients) {
        hashText += patient.toHashText();
    }
    const std::string document = ReadSourceFile("docs/protocol.md");
    EXPECT_NE(document.find("For the sample list the hashed text is\n`" + hashText + "`."), std::string::npos)
        << hashText;
}

} // namespace

} // namespace kelvara::sim
