#include "window/ClientsPanel.h"
#include "net/tests/NotificationListener.h"
#include "testsupport/FreePort.h"
#include "window/tests/PanelTestSupport.h"
#include "window/tests/WindowTestSupport.h"

#include "common/widgets/tests/CaptionFit.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace kelvara::sim {

namespace {

using ClientsPanelTest = PanelTest;

// Clients register, make requests, are notified and break rules over loopback; the panel shows each
// step on its own, with no refresh asked for.
TEST_F(ClientsPanelTest, FollowsRegistrationsRequestsDeliveriesAndErrors)
{
    ClientsPanel panel(*device);
    showPanel(panel);
    auto *table = control<QTableWidget>(panel, "clientsTable");
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_TRUE(captionsThatDoNotFit(panel, {}).isEmpty()) << captionsThatDoNotFit(panel, {}).join('\n').toStdString();

    NotificationListener listener;
    registerFrom("127.0.0.1", listener.port(), "[3,7]");
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 1; }, 5000));
    EXPECT_EQ(text(*table, 0, ClientsPanel::Address), "127.0.0.1");
    EXPECT_EQ(text(*table, 0, ClientsPanel::Port), QString::number(listener.port()));
    EXPECT_EQ(text(*table, 0, ClientsPanel::Queues), "3, 7");
    EXPECT_FALSE(text(*table, 0, ClientsPanel::Registered).isEmpty());
    EXPECT_EQ(text(*table, 0, ClientsPanel::Requests), "0");
    EXPECT_EQ(text(*table, 0, ClientsPanel::LastNotification), "none yet");
    EXPECT_EQ(text(*table, 0, ClientsPanel::Findings), "0");
    EXPECT_EQ(text(*table, 0, ClientsPanel::Error), "");

    ASSERT_TRUE(request(R"({"type":"GETSTATE"})"));
    ASSERT_TRUE(request(R"({"type":"SETQUEUES","queues":[9]})"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return text(*table, 0, ClientsPanel::Requests) == "2"; }, 5000));
    EXPECT_EQ(text(*table, 0, ClientsPanel::Queues), "9");

    // A second client names a port where nothing listens: its notification is refused, which the
    // report counts as an error.
    const std::uint16_t closed = testing::freeTcpPort();
    registerFrom("127.0.0.2", closed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 2; }, 5000));
    EXPECT_FALSE(device->setState(OperatingState::Break).succeeded());
    ASSERT_TRUE(listener.nextMessage());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return text(*table, 1, ClientsPanel::LastNotification).startsWith("refused at "); }, 5000));
    EXPECT_TRUE(text(*table, 0, ClientsPanel::LastNotification).startsWith("delivered at "))
        << text(*table, 0, ClientsPanel::LastNotification).toStdString();
    EXPECT_FALSE(table->item(1, ClientsPanel::LastNotification)->toolTip().isEmpty()) << "the reason";
    EXPECT_EQ(text(*table, 1, ClientsPanel::Error), ClientsPanel::kErrorMark);
    EXPECT_EQ(text(*table, 1, ClientsPanel::Findings), "1");
    EXPECT_EQ(text(*table, 0, ClientsPanel::Error), "");

    // The first client sends what is no request: now it has an error too.
    ASSERT_TRUE(request("not json\r\n"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return text(*table, 0, ClientsPanel::Error) == ClientsPanel::kErrorMark; }, 5000));
    EXPECT_EQ(text(*table, 0, ClientsPanel::Findings), "1");
    EXPECT_EQ(control<QLabel>(panel, "clientsSummary")->text(), "2 registered, 2 with an error");
}

// The operator picks the client that does not listen and removes it with the keyboard: the registry
// and the control API no longer have it, the other client stays, and it gets the next notification
// alone.
TEST_F(ClientsPanelTest, RemovesTheSelectedClientByHand)
{
    ClientsPanel panel(*device);
    showPanel(panel);
    auto *table = control<QTableWidget>(panel, "clientsTable");
    auto *remove = control<QPushButton>(panel, "removeClientButton");
    NotificationListener listener;
    registerFrom("127.0.0.1", listener.port());
    const std::uint16_t gone = testing::freeTcpPort();
    registerFrom("127.0.0.3", gone);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 2; }, 5000));
    EXPECT_FALSE(remove->isEnabled()) << "nothing selected";

    table->setFocus();
    QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(table, Qt::Key_Down);
    ASSERT_EQ(table->selectedItems().value(0)->row(), 1);
    EXPECT_TRUE(remove->isEnabled());
    QTest::keyClick(table, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), remove);
    QTest::keyClick(remove, Qt::Key_Space);

    ASSERT_EQ(device->clients().size(), 1u);
    EXPECT_EQ(device->clients()[0].ip, "127.0.0.1");
    EXPECT_EQ(table->rowCount(), 1);
    EXPECT_EQ(text(*table, 0, ClientsPanel::Address), "127.0.0.1");
    EXPECT_FALSE(remove->isEnabled()) << "the selection went with the row";
    const JsonValue clients = apiJson("/clients");
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients.at(0).find("ip")->text(), "127.0.0.1");
    EXPECT_TRUE(device->setState(OperatingState::Off).succeeded()) << "the removed client is no longer tried";
    EXPECT_TRUE(listener.nextMessage());
    EXPECT_EQ(request(R"({"type":"GETSTATE"})", "127.0.0.3"),
        R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})");
}

// A panel that is hidden does no work for the changes that come meanwhile, and shows them when it
// is shown again.
TEST_F(ClientsPanelTest, AHiddenPanelCatchesUpWhenShown)
{
    ClientsPanel panel(*device);
    showPanel(panel);
    auto *table = control<QTableWidget>(panel, "clientsTable");
    panel.hide();
    NotificationListener listener;
    registerFrom("127.0.0.1", listener.port());
    QTest::qWait(3 * ChangeCoalescer::kIntervalMs);
    EXPECT_EQ(table->rowCount(), 0);
    panel.show();
    EXPECT_EQ(table->rowCount(), 1);
    EXPECT_EQ(text(*table, 0, ClientsPanel::Port), QString::number(listener.port()));
}

} // namespace

} // namespace kelvara::sim
