// The demo's window with the real client library, next to the program, and the simulated device
// on loopback: search, register, follow the device, close.

#include "DeviceOnLoopback.h"
#include "KelvaraDemo.h"
#include "testsupport/ErrorBoxWatcher.h"
#include "testsupport/FreePort.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>

namespace kelvara::demo {

namespace {

using namespace std::chrono_literals;

TEST(EndToEnd, TheWindowFollowsTheDeviceThroughTheLibrary)
{
    // The demo listens on the fixed port 44444. Another program's connections on that port, closed
    // a moment ago, can keep it from being listened on for up to a minute; the test waits them out.
    ASSERT_TRUE(testing::waitUntil([] { return testing::portIsFree(44444); }, 90s)) << "port 44444 stays taken";
    DeviceOnLoopback loopback;
    setenv("KELVARA_DISCOVERY_HOSTS", ("127.0.0.1:" + std::to_string(loopback.udpPort())).c_str(), 1);
    setenv("KELVARA_DEVICE_TCP_PORT", std::to_string(loopback.tcpPort()).c_str(), 1);
    testing::ErrorBoxWatcher watcher;
    auto window = std::make_unique<TForm17>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    // "Hledat" lists the device.
    for (int search = 0; search < kSearches && window->ListBox1->count() == 0; ++search) {
        QTest::mouseClick(window->Button1, Qt::LeftButton);
    }
    ASSERT_EQ(window->ListBox1->count(), 1);
    EXPECT_EQ(window->ListBox1->item(0)->text().toStdString(), loopback.id());

    // "Nastavit zarizeni" registers on port 44444 and starts the ping.
    window->ListBox1->setCurrentRow(0);
    QTest::mouseClick(window->Button2, Qt::LeftButton);
    const auto clients = loopback.clients();
    ASSERT_EQ(clients.size(), 1u) << window->Memo2->toPlainText().toStdString();
    EXPECT_EQ(clients[0].port, 44444);
    EXPECT_EQ(clients[0].queues, std::vector<std::int32_t>{ 0 });
    QTRY_COMPARE_WITH_TIMEOUT(window->Memo2->toPlainText(), QString("Memo2\nState change: 0"), 10000);

    loopback.addPatient("Šárka", "Černá");
    QTRY_COMPARE_WITH_TIMEOUT(window->Memo1->toPlainText(), QString("Jmeno: Šárka Černá id: 2"), 10000);

    loopback.setState(kelvara::sim::OperatingState::Break);
    QTRY_COMPARE_WITH_TIMEOUT(window->Memo2->toPlainText(), QString("Memo2\nState change: 0\nState change: 1"), 10000);

    // The ping fetches the changed list once more; once that is shown the library falls quiet, so
    // that no callback work is left waiting for the window when it closes.
    QTest::qWait(2500);
    EXPECT_EQ(window->Memo1->toPlainText(), QString("Jmeno: Šárka Černá id: 2"));

    // Closing unregisters.
    window.reset();
    EXPECT_TRUE(loopback.waitForLogLine("Client unregistered: 127.0.0.1:44444"));
    EXPECT_TRUE(loopback.clients().empty());
    EXPECT_TRUE(watcher.boxes().empty());
    setenv("KELVARA_DISCOVERY_HOSTS", "127.0.0.1", 1);
}

} // namespace

} // namespace kelvara::demo
