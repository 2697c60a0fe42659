/*
 * Runs the control HTTP API on the window's device and checks that each change made through it
 * shows in the window's controls. SetUp starts a ControlServer on port 0 after the base fixture
 * has built the window, and requests go to the port the server reports. Every request is sent from
 * beside the window so the window keeps handling events, and the test then polls the controls
 * until they follow. The button caption tracks the device whether the API or the button last
 * started or stopped it.
 */
#include "control/ControlServer.h"
#include "window/tests/WindowTestSupport.h"

#include <QComboBox>
#include <QTableWidget>

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

namespace kelvara::sim {

namespace {

// The window with the control API on its device: every change made through the API shows in the
// window's controls at once.
class WindowControlTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // The server needs the form's device, so it can only be made after the base SetUp has
        // built the form.
        controlServer = std::make_unique<ControlServer>(form->device());
        controlServer->start(0);
    }

    // Stops the control server as each test ends.
    void TearDown() override { controlServer.reset(); }

    // One request made beside the window, which keeps serving its events meanwhile.
    int call(const std::string &method, const std::string &path, const std::string &body = {})
    {
        // Stays 0 if the request code never runs; -1 means the client got no response.
        int status = 0;
        EXPECT_TRUE(runBesideWindow([&] {
            httplib::Client api("127.0.0.1", controlServer->port());
            const auto result
                = method == "POST" ? api.Post(path, body, "application/json") : api.Put(path, body, "application/json");
            status = result ? result->status : -1;
        }));
        return status;
    }

    std::unique_ptr<ControlServer> controlServer;
};

TEST_F(WindowControlTest, ChangesThroughTheApiShowInTheControls)
{
    auto *combo = control<QComboBox>(*form, "comboBoxDeviceState");
    auto *grid = control<QTableWidget>(*form, "StringGrid1");

    ASSERT_EQ(call("POST", "/device/start"), 200);
    // The API call returns before the window has updated, so its caption is polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return caption("Button1") == "Stop"; }, 5000));
    EXPECT_EQ(caption("Label2"), "Aktivní");
    EXPECT_TRUE(shown("comboBoxDeviceState"));
    EXPECT_TRUE(shown("labelDeviceState"));

    ASSERT_EQ(call("PUT", "/device/state", R"({"state":"break"})"), 200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return combo->currentText() == "Pozastaveni"; }, 5000));
    ASSERT_EQ(call("PUT", "/device/state", R"({"state":"off"})"), 200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return combo->currentText() == "Mimo ordinacni dobu"; }, 5000));

    ASSERT_EQ(call("POST", "/patients", R"({"firstName":"Jana","lastName":"Dvorakova"})"), 201);
    // One added patient makes the grid two rows, with the patient in row 1.
    EXPECT_TRUE(QTest::qWaitFor([&] { return grid->rowCount() == 2; }, 5000));
    ASSERT_NE(grid->item(1, 1), nullptr);
    EXPECT_EQ(grid->item(1, 0)->text(), "Jana");
    EXPECT_EQ(grid->item(1, 1)->text(), "Dvorakova");

    // The operator's button follows the device, whoever started it.
    click();
    EXPECT_EQ(caption("Button1"), "Start");
    ASSERT_EQ(call("POST", "/device/start"), 200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return caption("Button1") == "Stop"; }, 5000));
    ASSERT_EQ(call("POST", "/device/stop"), 200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return caption("Button1") == "Start"; }, 5000));
    EXPECT_EQ(caption("Label2"), "Neaktivní");
    EXPECT_FALSE(shown("comboBoxDeviceState"));
    // A stop through the API leaves the state off, as a stop from the button does.
    EXPECT_EQ(stateText(form->state()), "off");
}

} // namespace

} // namespace kelvara::sim
