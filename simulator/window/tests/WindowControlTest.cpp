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
        control = std::make_unique<ControlServer>(form->Device());
        control->Start(0);
    }

    void TearDown() override { control.reset(); }

    // One request made beside the window, which keeps serving its events meanwhile.
    int Call(const std::string &method, const std::string &path, const std::string &body = {})
    {
        int status = 0;
        EXPECT_TRUE(RunBesideWindow([&] {
            httplib::Client api("127.0.0.1", control->Port());
            const auto result
                = method == "POST" ? api.Post(path, body, "application/json") : api.Put(path, body, "application/json");
            status = result ? result->status : -1;
        }));
        return status;
    }

    std::unique_ptr<ControlServer> control;
};

TEST_F(WindowControlTest, ChangesThroughTheApiShowInTheControls)
{
    auto *combo = Control<QComboBox>(*form, "comboBoxDeviceState");
    auto *grid = Control<QTableWidget>(*form, "StringGrid1");

    ASSERT_EQ(Call("POST", "/device/start"), 200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Caption("Button1") == "Stop"; }, 5000));
    EXPECT_EQ(Caption("Label2"), "Aktivní");
    EXPECT_TRUE(Shown("comboBoxDeviceState"));
    EXPECT_TRUE(Shown("labelDeviceState"));

    ASSERT_EQ(Call("PUT", "/device/state", R"({"state":"break"})"), 200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return combo->currentText() == "Pozastaveni"; }, 5000));
    ASSERT_EQ(Call("PUT", "/device/state", R"({"state":"off"})"), 200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return combo->currentText() == "Mimo ordinacni dobu"; }, 5000));

    ASSERT_EQ(Call("POST", "/patients", R"({"firstName":"Jana","lastName":"Dvorakova"})"), 201);
    EXPECT_TRUE(QTest::qWaitFor([&] { return grid->rowCount() == 2; }, 5000));
    ASSERT_NE(grid->item(1, 1), nullptr);
    EXPECT_EQ(grid->item(1, 0)->text(), "Jana");
    EXPECT_EQ(grid->item(1, 1)->text(), "Dvorakova");

    // The operator's button follows the device, whoever started it.
    Click();
    EXPECT_EQ(Caption("Button1"), "Start");
    ASSERT_EQ(Call("POST", "/device/start"), 200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Caption("Button1") == "Stop"; }, 5000));
    ASSERT_EQ(Call("POST", "/device/stop"), 200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Caption("Button1") == "Start"; }, 5000));
    EXPECT_EQ(Caption("Label2"), "Neaktivní");
    EXPECT_FALSE(Shown("comboBoxDeviceState"));
    EXPECT_EQ(form->State(), "off");
}

} // namespace

} // namespace kelvara::sim
