#include "launch/StopSignals.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

// A burst of either signal from another thread ends the event loop through one call of `stop` on
// the watcher's thread; the watcher takes the whole burst, so no call follows; and the handler that
// was there before is back once the watcher is gone.
TEST(StopSignals, ABurstOfEitherSignalStopsOnceOnTheWatchersThread)
{
    int argc = 1;
    char name[] = "launch_tests";
    char *argv[] = { name, nullptr };
    QCoreApplication application(argc, argv);
    for (const int signal : { SIGINT, SIGTERM }) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        std::signal(signal, SIG_IGN);
        int calls = 0;
        std::thread::id calledOn;
        {
            StopSignals watcher([&] {
                ++calls;
                calledOn = std::this_thread::get_id();
                QCoreApplication::exit(0);
            });
            // raise() hands the signal to the calling thread, as the system may hand it to any.
            std::thread sender([signal] {
                std::raise(signal);
                std::raise(signal);
                std::raise(signal);
            });
            sender.join();
            // A lost signal must not hold the test for ever.
            QTimer lost;
            lost.setSingleShot(true);
            QObject::connect(&lost, &QTimer::timeout, [] { QCoreApplication::exit(1); });
            lost.start(10s);
            EXPECT_EQ(QCoreApplication::exec(), 0) << "the loop ended on the signal";
            QCoreApplication::processEvents();
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(calledOn, std::this_thread::get_id());
            EXPECT_THROW(StopSignals second([] {}), std::logic_error) << "one watcher at a time";
        }
        EXPECT_EQ(std::signal(signal, SIG_DFL), SIG_IGN) << "the handler from before is back";
    }
}

} // namespace

} // namespace kelvara::sim
