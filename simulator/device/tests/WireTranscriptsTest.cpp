#include "device/WireTranscripts.h"

#include "common/JsonWriter.h"

#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

WireTranscripts::Limits limits(std::size_t clients, std::size_t exchanges, std::size_t bytes, std::size_t side)
{
    WireTranscripts::Limits limits;
    limits.clients = clients;
    limits.exchangesPerClient = exchanges;
    limits.bytesPerClient = bytes;
    limits.bytesPerSide = side;
    return limits;
}

void request(WireTranscripts &transcripts, const std::string &address, const std::string &bytes,
    const std::string &reply, RequestVerdict verdict = RequestVerdict::Answered)
{
    transcripts.requestReceived(address, bytes);
    transcripts.requestServed(address, "PING", verdict);
    transcripts.replyWritten(address, reply, {});
}

// Connections of one address served at once on their own threads: each reply finds its own
// request, whatever the order in which the threads go.
TEST(WireTranscripts, EachThreadsReplyFindsItsOwnRequest)
{
    WireTranscripts transcripts;
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::barrier step(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const std::string tag = std::to_string(t) + "/" + std::to_string(round);
                transcripts.requestReceived("127.0.0.1", "request " + tag);
                step.arrive_and_wait(); // every thread's request is in before any reply
                transcripts.requestServed("127.0.0.1", "PING", RequestVerdict::Answered);
                transcripts.replyWritten("127.0.0.1", "reply " + tag, {});
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    const auto transcript = transcripts.of("127.0.0.1");
    ASSERT_TRUE(transcript);
    ASSERT_EQ(transcript->exchanges.size(), std::size_t{ kThreads * kRounds });
    for (const WireTranscripts::Exchange &exchange : transcript->exchanges) {
        ASSERT_TRUE(exchange.reply) << exchange.sent.kept;
        EXPECT_EQ("reply " + exchange.sent.kept.substr(8), exchange.reply->kept);
        EXPECT_EQ(exchange.type, "PING");
        EXPECT_GE(*exchange.replyTimeMs, exchange.timeMs);
    }
}

// A request that got no reply keeps none, and a second request of one receipt does not take the
// first one's verdict.
TEST(WireTranscripts, ARequestWithoutAReplyAndAReceiptOfTwo)
{
    WireTranscripts transcripts;
    transcripts.requestReceived("127.0.0.1", "{\"type\":\"REGISTER\",\"port\":\"x\"}\r\n");
    transcripts.requestServed("127.0.0.1", "REGISTER", RequestVerdict::MalformedMember);
    transcripts.requestReceived("127.0.0.1", "{\"type\":\"GETSTATE\"}\r\n{\"type\":\"PING\"}\r\n");
    transcripts.requestServed("127.0.0.1", "GETSTATE", RequestVerdict::NotRegistered);
    transcripts.requestServed("127.0.0.1", "PING", RequestVerdict::Answered);
    transcripts.replyWritten("127.0.0.1", "NOK", "Fault injected: slow: ...");
    const auto transcript = transcripts.of("127.0.0.1");
    ASSERT_TRUE(transcript);
    ASSERT_EQ(transcript->exchanges.size(), 2u);
    EXPECT_EQ(transcript->exchanges[0].verdict, RequestVerdict::MalformedMember);
    EXPECT_FALSE(transcript->exchanges[0].reply);
    EXPECT_EQ(transcript->exchanges[1].verdict, RequestVerdict::NotRegistered);
    EXPECT_EQ(transcript->exchanges[1].type, "GETSTATE");
    EXPECT_EQ(transcript->exchanges[1].fault, "Fault injected: slow: ...");
    EXPECT_EQ(toCompactText(transcriptJson(*transcript)).find(R"("reply":null)"),
        toCompactText(transcriptJson(*transcript)).find(R"("reply")"))
        << "the first exchange says it got no reply";
}

// The bounds: the newest exchanges per client within a count and a byte budget, each side's first
// bytes, a number of clients.
TEST(WireTranscripts, KeepsTheNewestWithinItsBounds)
{
    WireTranscripts transcripts(limits(2, 3, 1 << 20, 8));
    for (int i = 0; i < 5; ++i) {
        request(transcripts, "127.0.0.1", "request " + std::to_string(i), "reply");
    }
    auto first = transcripts.of("127.0.0.1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->dropped, 2u);
    ASSERT_EQ(first->exchanges.size(), 3u);
    EXPECT_EQ(first->exchanges[0].sent.kept, "request ") << "the first 8 bytes";
    EXPECT_EQ(first->exchanges[0].sent.size, 9u);
    EXPECT_EQ(first->exchanges[0].seq, 3u);

    request(transcripts, "127.0.0.2", "x", "y");
    request(transcripts, "127.0.0.1", "z", "y"); // .1 is now the busier
    request(transcripts, "127.0.0.3", "x", "y"); // takes the place of .2, quiet longest
    EXPECT_FALSE(transcripts.of("127.0.0.2"));
    EXPECT_TRUE(transcripts.of("127.0.0.1"));
    const auto all = transcripts.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].address, "127.0.0.1") << "in the order the clients came";
    EXPECT_EQ(all[1].address, "127.0.0.3");

    // The byte budget: every exchange costs its record, so a small budget keeps the newest only.
    WireTranscripts small(limits(4, 100, 1, 4096));
    for (int i = 0; i < 3; ++i) {
        request(small, "127.0.0.1", std::string(100, 'a'), "b");
    }
    EXPECT_EQ(small.of("127.0.0.1")->exchanges.size(), 1u) << "the newest stays, whatever it costs";
    EXPECT_EQ(small.of("127.0.0.1")->dropped, 2u);
}

// Bytes as text when they are UTF-8 (a cut inside a character ends the text before it), as hex
// otherwise; "after" takes what came since; a clear forgets and numbers go on.
TEST(WireTranscripts, TheJsonFormTextHexCutAndAfter)
{
    WireTranscripts transcripts(limits(4, 100, 1 << 20, 5));
    request(transcripts, "127.0.0.1", "Do\xC5\x99\xC3\xA1k", "{\"type\":\"OK\"}"); // cut inside "á"
    request(transcripts, "127.0.0.1", "\x8A\x9A\xFF", "{}"); // Windows-1250, not UTF-8
    transcripts.notification("127.0.0.1", 44444, "{\"type\":\"STATE\",\"state\":\"off\"}", 1000, 1002,
        ListenerVerdict::NotReading, "the message was not taken within 3000 ms", {});

    const std::string all = toCompactText(transcriptJson(*transcripts.of("127.0.0.1")));
    EXPECT_NE(all.find("\"request\":{\"size\":7,\"text\":\"Do\xC5\x99\",\"cut\":true}"), std::string::npos) << all;
    EXPECT_NE(all.find(R"("reply":{"size":13,"text":"{\"typ","cut":true})"), std::string::npos) << all;
    EXPECT_NE(all.find(R"("request":{"size":3,"hex":"8a9aff"})"), std::string::npos) << all;
    EXPECT_NE(all.find(R"("kind":"notification","time":")"), std::string::npos) << all;
    EXPECT_NE(all.find(R"("timeMs":1000,"port":44444,"message":{"size":30,"text":"{\"typ","cut":true},)"
                       R"("outcome":"listener-not-reading","detail":"the message was not taken within 3000 ms",)"
                       R"("doneTime":")"),
        std::string::npos)
        << all;

    const auto since = transcripts.of("127.0.0.1", 2);
    ASSERT_EQ(since->exchanges.size(), 1u);
    EXPECT_EQ(since->exchanges[0].kind, WireTranscripts::Exchange::Kind::Notification);

    transcripts.clear();
    EXPECT_FALSE(transcripts.of("127.0.0.1"));
    EXPECT_TRUE(transcripts.all().empty());
    request(transcripts, "127.0.0.1", "a", "b");
    EXPECT_EQ(transcripts.of("127.0.0.1")->exchanges[0].seq, 4u);
}

} // namespace

} // namespace kelvara::sim
