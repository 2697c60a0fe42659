/*
 * Drives the scenario panel through its own widgets, found by object name, against a runner bound
 * to the test server's device. Each test picks a stock scenario in the choice box or opens a JSON
 * file, sets the speed and clicks the buttons. It then checks the progress and problem labels, the
 * runner's phase, the server log and the device itself. Timed steps are waited for with QTest
 * polling, which keeps the event loop turning so the runner can fire them.
 */
#include "window/ScenarioPanel.h"
#include "device/tests/LogRecorder.h"
#include "device/tests/TestServer.h"
#include "scenario/ScenarioRunner.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace kelvara::sim {

namespace {

// Looks a child up by object name; a missing one records a non-fatal failure that names it.
template <typename T> T *part(QWidget &panel, const char *name)
{
    T *found = panel.findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The panel shown on its own over a started device on loopback.
class ScenarioPanelTest : public ::testing::Test
{
protected:
    void click(const char *name) { QTest::mouseClick(part<QPushButton>(panel, name), Qt::LeftButton); }
    QString progress() { return part<QLabel>(panel, "scenarioProgress")->text(); }
    QString problem() { return part<QLabel>(panel, "scenarioProblem")->text(); }
    void choose(const QString &text)
    {
        auto *choice = part<QComboBox>(panel, "scenarioChoice");
        // findText gives -1 for a text the box does not hold, which clears the selection, so the
        // assertion below catches an unknown name; as it sits in a helper, a failure ends only
        // this helper.
        choice->setCurrentIndex(choice->findText(text));
        ASSERT_EQ(choice->currentText(), text);
    }
    void setSpeed(double speed) { part<QDoubleSpinBox>(panel, "scenarioSpeed")->setValue(speed); }

    // Members are built in declaration order: the runner takes the server's device and the panel
    // takes the runner, so this order has to stay; they are destroyed in reverse.
    TestServer server;
    ScenarioRunner runner{ server.device, 9 };
    ScenarioPanel panel{ runner };
};

TEST_F(ScenarioPanelTest, AStockScenarioRunsToItsEndFromAClick)
{
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_FALSE(panel.isModal());
    EXPECT_FALSE(part<QPushButton>(panel, "scenarioPause")->isEnabled()) << "nothing to pause yet";
    // Before any start the label shows a dash where a scenario name would be.
    EXPECT_EQ(progress(), QStringLiteral("—: nespuštěn"));
    const std::string firstId = server.device.id();

    choose(QStringLiteral("restarts"));
    // A high speed lets the stock scenario's timed steps finish well inside the 20 s wait below.
    setSpeed(20000);
    click("scenarioStart");
    EXPECT_TRUE(QTest::qWaitFor([&] { return progress().startsWith(QStringLiteral("restarts: dokončen")); }, 20000))
        << progress().toStdString();
    EXPECT_TRUE(progress().contains(QStringLiteral("krok 4"))) << progress().toStdString();
    EXPECT_EQ(server.log.count("Scenario step 3.3, round 3 of 3: restart with a new identifier"), 1u);
    // The scenario's restart step gives the device a new identifier, so it differs from the one
    // read before the start.
    EXPECT_NE(server.device.id(), firstId);
    EXPECT_FALSE(part<QPushButton>(panel, "scenarioStop")->isEnabled()) << "nothing left to stop";
}

TEST_F(ScenarioPanelTest, PauseResumeAndStopFollowTheClicks)
{
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    choose(QStringLiteral("busy-morning"));
    click("scenarioStart");
    // At the default speed nothing is waited for: these checks run right after the click, while
    // the scenario is still running and its first step has already been logged.
    EXPECT_TRUE(progress().startsWith(QStringLiteral("busy-morning: běží"))) << progress().toStdString();
    EXPECT_TRUE(progress().contains(QStringLiteral("další v 00:00:")) || progress().contains("další v 00:01:"))
        << "the first arrival is due: " << progress().toStdString();
    EXPECT_EQ(server.log.count("Scenario step 1: mark: Doors open"), 1u);

    // One button both pauses and resumes, and its caption shows which of the two the next click
    // does.
    click("scenarioPause");
    EXPECT_EQ(runner.status().phase, ScenarioStatus::Phase::Paused);
    EXPECT_EQ(part<QPushButton>(panel, "scenarioPause")->text(), QStringLiteral("Pokračovat"));
    EXPECT_TRUE(progress().startsWith(QStringLiteral("busy-morning: pozastaven")));
    click("scenarioPause");
    EXPECT_EQ(runner.status().phase, ScenarioStatus::Phase::Running);
    EXPECT_EQ(part<QPushButton>(panel, "scenarioPause")->text(), QStringLiteral("Pozastavit"));

    click("scenarioStop");
    EXPECT_EQ(runner.status().phase, ScenarioStatus::Phase::Stopped);
    EXPECT_TRUE(progress().startsWith(QStringLiteral("busy-morning: zastaven")));
    // Stopping logs a summary of what ran up to that point: two step runs and no patients added.
    EXPECT_EQ(server.log.count("Scenario stopped: step runs 2, patients added 0"), 1u);
}

TEST_F(ScenarioPanelTest, AFileIsOpenedOrRefusedWithItsReason)
{
    QTemporaryDir folder;
    const QString bad = folder.filePath(QStringLiteral("bad.json"));
    // The second step is a setState without the state it needs, so the whole file has to be
    // refused.
    std::ofstream(bad.toStdString()) << R"({"steps":[{"do":"mark","text":"a"},{"at":"1s","do":"setState"}]})";
    // A refused file returns false, puts its path and the failing step in the problem label and
    // adds nothing to the choice box, which keeps its four stock scenarios.
    EXPECT_FALSE(panel.openFile(bad));
    EXPECT_TRUE(
        problem().endsWith(QStringLiteral("bad.json: step 2: \"setState\" needs \"state\": normal, break or off")))
        << problem().toStdString();
    EXPECT_EQ(part<QComboBox>(panel, "scenarioChoice")->count(), 4) << "only the stock scenarios";

    const QString good = folder.filePath(QStringLiteral("good.json"));
    std::ofstream(good.toStdString())
        << R"({"name":"mine","steps":[{"do":"addPatient","patient":{"firstName":"Old\u0159ich"}},{"after":"2s","do":"stop"}]})";
    ASSERT_TRUE(panel.openFile(good));
    EXPECT_TRUE(problem().isEmpty());
    // An opened file is listed and selected under its file name, while the progress label uses the
    // name given inside the file.
    EXPECT_EQ(part<QComboBox>(panel, "scenarioChoice")->currentText(), QStringLiteral("good.json"));
    // At this speed the file's two-second wait before its stop passes well within the 10 s wait
    // below.
    setSpeed(1000);
    click("scenarioStart");
    EXPECT_TRUE(QTest::qWaitFor([&] { return progress().startsWith(QStringLiteral("mine: dokončen")); }, 10000))
        << progress().toStdString();
    ASSERT_EQ(server.device.patients().size(), 1u);
    EXPECT_EQ(server.device.patients()[0].jmeno, "Old\xC5\x99ich");
    // The file's last step stops the device itself, so finishing the scenario leaves the device
    // stopped.
    EXPECT_FALSE(server.device.isStarted()) << "the file's stop ran";
}

} // namespace

} // namespace kelvara::sim
