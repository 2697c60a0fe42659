#include "WindowRunner.h"
#include "launch/Launch.h"
#include "window/AboutWindow.h"
#include "window/StatusLine.h"
#include "window/tests/WindowTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

namespace kelvara::sim {

namespace {

// The window as the program runs it: the options' patients in the grid, started, the control
// port in the About window, and the status line telling the ports.
TEST(WindowRunnerTest, LaunchedWindowShowsLoadedPatientsAndTheControlPort)
{
    QTemporaryDir folder;
    const QString list = folder.filePath("patients.json");
    std::ofstream(list.toStdString())
        << R"({"type":"PATIENTLIST","patients":[{"id":4,"firstName":"Jana","lastName":"Novakova"},)"
           R"({"id":7,"firstName":"Petr","lastName":"Svoboda"}]})";
    PreparedLaunch launch = prepareLaunch({ "KelvaraSimulator", "--start", "--tcp-port", "0", "--udp-port", "0",
        "--listen", "127.0.0.1", "--control-port", "0", "--patients", list });
    ASSERT_FALSE(launch.exitCode) << launch.message.toStdString();

    std::vector<std::pair<QString, QString>> rows;
    QString about;
    QString status;
    bool looked = false;
    // Looks once the window runs, then closes it; the second timer ends a run that hangs.
    QTimer::singleShot(200, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *form = dynamic_cast<TForm17 *>(widget);
            if (form == nullptr || !form->isVisible()) {
                continue;
            }
            looked = true;
            auto *grid = control<QTableWidget>(*form, "StringGrid1");
            for (int row = 1; row < grid->rowCount(); ++row) {
                rows.emplace_back(grid->item(row, 0)->text(), grid->item(row, 1)->text());
            }
            form->findChild<QAction *>("ActionAbout")->trigger();
            about = form->aboutWindow().text();
            status = form->statusLine().deviceText();
            form->close();
        }
        QApplication::quit();
    });
    QTimer::singleShot(15000, [] { QApplication::quit(); });
    testing::ErrorBoxWatcher boxes;
    EXPECT_EQ(runWindow(*qApp, launch), kExitOk);
    for (const auto &box : boxes.boxes()) {
        ADD_FAILURE() << "error box: " << box.text.toStdString();
    }
    ASSERT_TRUE(looked) << "no window shown";
    EXPECT_EQ(rows, (std::vector<std::pair<QString, QString>>{ { "Jana", "Novakova" }, { "Petr", "Svoboda" } }));
    EXPECT_TRUE(about.contains(QRegularExpression("Ridici port: [1-9][0-9]* \\(127\\.0\\.0\\.1\\)")))
        << about.toStdString();
    EXPECT_TRUE(status.startsWith("Bezi | TCP ")) << status.toStdString();
    EXPECT_FALSE(status.contains("TCP 0 ")) << "the port picked is shown: " << status.toStdString();
}

// A log file that cannot be written (a full disk): the status line says so while the window runs,
// and the run ends with code 1.
TEST(WindowRunnerTest, ALogThatCannotBeWrittenShowsInTheStatusLine)
{
    PreparedLaunch launch = prepareLaunch({ "KelvaraSimulator", "--start", "--tcp-port", "0", "--udp-port", "0",
        "--listen", "127.0.0.1", "--log", "/dev/full" });
    ASSERT_FALSE(launch.exitCode) << launch.message.toStdString();
    QString shown;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *form = dynamic_cast<TForm17 *>(widget);
            if (form == nullptr || !form->isVisible()) {
                continue;
            }
            // An entry for the log writer to fail on.
            form->LOG("Poll");
            if (!form->statusLine().logErrorText().isEmpty()) {
                shown = form->statusLine().logErrorText();
                form->close();
                QApplication::quit();
            }
        }
    });
    poll.start();
    QTimer::singleShot(15000, [] { QApplication::quit(); });
    EXPECT_EQ(runWindow(*qApp, launch), kExitOutputLost);
    EXPECT_EQ(shown, "Chyba zapisu logu: /dev/full: cannot be written: No space left on device");
}

} // namespace

} // namespace kelvara::sim
