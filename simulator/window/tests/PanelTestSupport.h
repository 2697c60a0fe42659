#pragma once

#include "common/JsonValue.h"
#include "control/ControlServer.h"
#include "device/SimulatedDevice.h"

#include <QTableWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kelvara::sim {

// A started device on 127.0.0.1 (ports that the system picks), with its control API on loopback,
// made on the test's main thread, which serves the panels.
class PanelTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Shows `panel` and waits until it is on screen and active, so that keys reach it.
    static void showPanel(QWidget &panel);

    // A request to the device from `from` (a loopback address), made beside the panels; its reply,
    // "" when the device closed without one, or nothing.
    std::optional<std::string> request(const std::string &text, const std::string &from = "127.0.0.1");
    // REGISTER from `from`, naming `port`.
    void registerFrom(const std::string &from, std::uint16_t port, const std::string &queues = "[0]");

    // A control API call made beside the panels: its status and body.
    struct ApiAnswer {
        int status = -1;
        std::string body;
    };
    ApiAnswer api(const std::string &method, const std::string &path, const std::string &body = {});
    // The body of GET `path`, parsed.
    JsonValue apiJson(const std::string &path);

    // The text of a cell, empty when the cell has no item.
    static QString text(const QTableWidget &table, int row, int column);
    // The first row whose cell in `column` reads `value`, or -1.
    static int rowWith(const QTableWidget &table, int column, const QString &value);

    std::unique_ptr<SimulatedDevice> device;
    std::unique_ptr<ControlServer> controlServer;
};

} // namespace kelvara::sim
