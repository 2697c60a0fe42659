#include "window/ChangeCoalescer.h"
#include "net/tests/NotificationListener.h"
#include "window/tests/PanelTestSupport.h"
#include "window/tests/WindowTestSupport.h"

#include "common/JsonParser.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>

namespace kelvara::sim {

namespace {

using ChangeCoalescerTest = PanelTest;

// A burst of changes from another thread comes to at most one refresh per interval, the last one
// after the burst; changes of kinds that the view does not follow come to none.
TEST_F(ChangeCoalescerTest, ABurstFromAnotherThreadComesToFewRefreshes)
{
    QWidget view;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    std::size_t rulesSeen = 0;
    ChangeCoalescer changes(
        *device, { SimulatedDevice::Change::Faults }, view, [&] { rulesSeen = device->faults().rules().size(); });

    NotificationListener listener;
    registerFrom("127.0.0.1", listener.port());
    QTest::qWait(2 * ChangeCoalescer::kIntervalMs);
    EXPECT_EQ(changes.refreshCount(), 0u) << "a registration is no change of the rules";

    constexpr int kChanges = 2000;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(runBesideWindow([&] {
        for (int i = 0; i < kChanges; ++i) {
            device->faults().add({ parseFaultRule(*parseJson(R"({"where":"discovery","what":"drop"})")) });
        }
    }));
    const auto burst = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rulesSeen == kChanges; }, 5000)) << "the last refresh shows the end";
    // The last rule's change may come after the refresh that already read it: one more refresh.
    QTest::qWait(2 * ChangeCoalescer::kIntervalMs);
    const std::uint64_t refreshes = changes.refreshCount();
    EXPECT_GE(refreshes, 1u);
    // One at the start of the burst, one per interval during it, up to two after it; the interval
    // taken a little short for the timer's millisecond steps.
    EXPECT_LE(refreshes, static_cast<std::uint64_t>(burst.count() / (ChangeCoalescer::kIntervalMs - 10) + 3))
        << kChanges << " changes in " << burst.count() << " ms";
    QTest::qWait(2 * ChangeCoalescer::kIntervalMs);
    EXPECT_EQ(changes.refreshCount(), refreshes) << "nothing more after the burst";
}

} // namespace

} // namespace kelvara::sim
