/*
 * Checks the UDP discovery service of the window's device by sending datagrams to it on loopback
 * from a helper that runs beside the window. The fixture takes a free UDP port before the base
 * SetUp builds the window, so the device listens there. The tests start and stop the device from
 * the button and compare the answers with the identifier the window shows. A second window on the
 * same UDP port shows how a failing start is reported.
 */
#include "window/tests/WindowTestSupport.h"

#include "net/LocalIPv4Address.h"
#include "testsupport/FreePort.h"

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <array>

namespace kelvara::sim {

namespace {

using asio::ip::udp;

// Sends one datagram from a port of its own on 127.0.0.1 to 127.0.0.1:`port`, beside the window,
// and gives the answer that arrives within `limit`, or nothing.
std::optional<std::string> discover(
    std::uint16_t port, const std::string &datagram, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    std::optional<std::string> answer;
    // The exchange runs beside the window so the window keeps handling events while this waits.
    const bool finished = runBesideWindow([&] {
        asio::io_context io;
        // Port 0 lets the system pick the sending port, and the answer comes back to it.
        udp::socket socket(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
        socket.send_to(asio::buffer(datagram), udp::endpoint(asio::ip::address_v4::loopback(), port));
        // 65536 bytes hold any UDP datagram, so a long answer is not cut short.
        std::array<char, 65536> buffer{};
        udp::endpoint from;
        socket.async_receive_from(asio::buffer(buffer), from, [&](std::error_code error, std::size_t length) {
            // Only a received datagram sets the answer; a cancelled wait leaves it empty.
            if (!error) {
                answer = std::string(buffer.data(), length);
            }
        });
        // run_for returns early, with the context stopped, once the handler has run and no work is
        // left.
        io.run_for(limit);
        // No answer in time: cancelling makes the pending receive finish with an error, and
        // running the context again lets that handler end before the buffer and answer it refers
        // to go out of scope.
        if (!io.stopped()) {
            socket.cancel();
            io.restart();
            io.run();
        }
    });
    EXPECT_TRUE(finished);
    return answer;
}

const std::string kRequest = R"({"type":"DISCOVER_REQUEST"})";

class WindowDiscoveryTest : public WindowTest
{
protected:
    void SetUp() override
    {
        // Taken before the base SetUp so that the window's device is built on this port.
        udpPort = testing::freeUdpPort();
        WindowTest::SetUp();
    }
};

TEST_F(WindowDiscoveryTest, AnswersWithTheIdentifierOfItsLabelWhileStarted)
{
    const QString id = caption("Label4");
    EXPECT_TRUE(QRegularExpression("^[A-Z]{10}$").match(id).hasMatch()) << id.toStdString();
    // A short limit is enough to show that a stopped device stays silent.
    EXPECT_FALSE(discover(udpPort, kRequest, std::chrono::milliseconds(300))) << "stopped: no answer";

    click();
    const auto answer = discover(udpPort, kRequest);
    ASSERT_TRUE(answer);
    // The answer carries the host's IPv4 address and, under mac, the identifier shown in Label4.
    EXPECT_EQ(*answer,
        R"({"type":"DISCOVER_RESPONSE","ip":")" + LocalIPv4Address() + R"(","mac":")" + id.toStdString() + R"("})");
    // A request of any other type gets an error answer rather than silence.
    EXPECT_EQ(discover(udpPort, R"({"type":"PING"})"), R"({"type":"NOK","message":"Neplatny pozadavek","code":"3"})");
    EXPECT_EQ(log(), "\nDevice started: state normal") << "discovery writes no log entry";

    click();
    EXPECT_FALSE(discover(udpPort, kRequest, std::chrono::milliseconds(300))) << "stopped: no answer";
    click();
    EXPECT_TRUE(discover(udpPort, kRequest)) << "started again";
}

TEST_F(WindowDiscoveryTest, TwoWindowsDrawDifferentIdentifiers)
{
    // Two devices built in one process each draw their own identifier.
    SimulatedDevice secondDevice(devicePorts(0, testing::freeTcpPort()));
    TForm17 second(secondDevice);
    const QString secondId = control<QLabel>(second, "Label4")->text();
    EXPECT_TRUE(QRegularExpression("^[A-Z]{10}$").match(secondId).hasMatch()) << secondId.toStdString();
    EXPECT_NE(caption("Label4"), secondId);
}

TEST_F(WindowDiscoveryTest, StartOnATakenUdpPortShowsTheErrorAndStartsNoTcpServer)
{
    click();
    const std::uint16_t secondTcpPort = testing::freeTcpPort();
    SimulatedDevice secondDevice(devicePorts(udpPort, secondTcpPort));
    TForm17 second(secondDevice);
    // The first window holds the UDP port, so the second start fails and shows an error box naming
    // that port.
    const ErrorBox box = startExpectingErrorBox(second);
    EXPECT_TRUE(box.text.contains(QString::number(udpPort))) << box.text.toStdString();

    // After the failed start the window still shows itself as started in state normal, but it
    // hides the state selector and serves no TCP.
    EXPECT_EQ(control<QPushButton>(second, "Button1")->text(), "Stop");
    EXPECT_EQ(control<QLabel>(second, "Label2")->text(), "Aktivní");
    EXPECT_EQ(stateText(second.state()), "normal");
    EXPECT_FALSE(control<QWidget>(second, "comboBoxDeviceState")->isVisibleTo(&second));
    EXPECT_FALSE(control<QWidget>(second, "labelDeviceState")->isVisibleTo(&second));
    EXPECT_FALSE(portAccepts(secondTcpPort)) << "the TCP server comes after the failing UDP server";

    // Stopping the half-started window returns it to off, as any stop does.
    QTest::mouseClick(control<QPushButton>(second, "Button1"), Qt::LeftButton);
    EXPECT_EQ(control<QPushButton>(second, "Button1")->text(), "Start");
    EXPECT_EQ(control<QLabel>(second, "Label2")->text(), "Neaktivní");
    EXPECT_EQ(stateText(second.state()), "off");

    // The failure in the second window leaves the first one's discovery serving.
    const auto answer = discover(udpPort, kRequest);
    ASSERT_TRUE(answer) << "the first window still answers";
    EXPECT_NE(answer->find(caption("Label4").toStdString()), std::string::npos) << *answer;
}

} // namespace

} // namespace kelvara::sim
