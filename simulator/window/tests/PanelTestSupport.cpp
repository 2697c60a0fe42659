/*
 * Sets up and serves panel tests. SetUp starts a simulated device on loopback with ports the
 * system picks and puts a control server in front of it, and TearDown destroys both in reverse
 * order. Device requests and control API calls run through runBesideWindow, and an exception or a
 * failed connection becomes an empty reply or a status of -1. The table helpers read cells without
 * failing on empty ones.
 */
#include "window/tests/PanelTestSupport.h"

#include "common/JsonParser.h"
#include "net/tests/LoopbackClient.h"
#include "window/tests/WindowTestSupport.h"

#include <QTest>

#include <httplib.h>

namespace kelvara::sim {

void PanelTest::SetUp()
{
    DeviceSettings settings;
    settings.listenAddress = "127.0.0.1";
    // Port 0 lets the system choose a port; the real ports come from device->tcpPort() and
    // controlServer->port().
    settings.tcpPort = 0;
    settings.udpPort = 0;
    device = std::make_unique<SimulatedDevice>(settings);
    device->start();
    controlServer = std::make_unique<ControlServer>(*device);
    controlServer->start(0);
}

void PanelTest::TearDown()
{
    // The control server was made from *device, so it is destroyed first.
    controlServer.reset();
    device.reset();
}

void PanelTest::showPanel(QWidget &panel)
{
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
}

std::optional<std::string> PanelTest::request(const std::string &text, const std::string &from)
{
    std::optional<std::string> reply;
    // An exception from the round trip leaves no reply, and the helper's own success is checked as
    // well.
    EXPECT_TRUE(runBesideWindow([&] {
        try {
            reply = roundTrip(device->tcpPort(), text, from);
        } catch (const std::exception &) {
            reply.reset();
        }
    }));
    return reply;
}

void PanelTest::registerFrom(const std::string &from, std::uint16_t port, const std::string &queues)
{
    // The queues text is put into the JSON as it is, and the line ends with CR LF.
    const std::string text
        = R"({"type":"REGISTER","port":)" + std::to_string(port) + R"(,"queues":)" + queues + "}\r\n";
    ASSERT_EQ(request(text, from), R"({"type":"OK"})");
}

PanelTest::ApiAnswer PanelTest::api(const std::string &method, const std::string &path, const std::string &body)
{
    ApiAnswer answer;
    EXPECT_TRUE(runBesideWindow([&] {
        httplib::Client client("127.0.0.1", controlServer->port());
        // Any method other than GET or DELETE is sent as a POST with a JSON body.
        httplib::Result result = method == "GET" ? client.Get(path)
            : method == "DELETE"                 ? client.Delete(path)
                                                 : client.Post(path, body, "application/json");
        // When the connection fails, the answer keeps its status of -1 and an empty body.
        if (result) {
            answer = { result->status, result->body };
        }
    }));
    return answer;
}

JsonValue PanelTest::apiJson(const std::string &path)
{
    const ApiAnswer answer = api("GET", path);
    EXPECT_EQ(answer.status, 200) << path;
    const std::optional<JsonValue> value = parseJson(answer.body);
    EXPECT_TRUE(value) << answer.body;
    // A body that does not parse gives a JSON null, and a failure has already been recorded.
    return value.value_or(JsonValue::null());
}

QString PanelTest::text(const QTableWidget &table, int row, int column)
{
    const QTableWidgetItem *item = table.item(row, column);
    return item == nullptr ? QString() : item->text();
}

int PanelTest::rowWith(const QTableWidget &table, int column, const QString &value)
{
    for (int row = 0; row < table.rowCount(); ++row) {
        if (text(table, row, column) == value) {
            return row;
        }
    }
    return -1;
}

} // namespace kelvara::sim
