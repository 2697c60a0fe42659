/*
 * Tests the conformance panel against a running simulated device driven by loopback clients. The
 * first test makes findings of two rules from three clients and checks the table's columns, counts
 * and totals. It then walks the rows with the keyboard, checks each explanation against its rule's
 * texts, and checks that the selection and the error-client list follow as the report grows. The
 * second test saves the report through the path field and the save button. It compares the file
 * with the device's report and the control API's answer, and checks that a path that cannot be
 * written leaves a message and creates no folder.
 */
#include "window/ConformancePanel.h"
#include "common/JsonWriter.h"
#include "conformance/ConformanceRules.h"
#include "net/tests/LoopbackClient.h"
#include "net/tests/NotificationListener.h"
#include "testsupport/FreePort.h"
#include "window/tests/PanelTestSupport.h"
#include "window/tests/WindowTestSupport.h"

#include "common/widgets/tests/CaptionFit.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kelvara::sim {

namespace {

using ConformancePanelTest = PanelTest;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so the
// comparisons fail rather than the test stopping.
std::string fileText(const QString &path)
{
    std::ifstream file(path.toStdString(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Clients break rules over loopback; each finding shows as it is made, with its count, and the
// selected one is explained in the words of the rule's explanation. The status line's mark follows
// the clients with an error.
TEST_F(ConformancePanelTest, ShowsFindingsAsTheyComeWithTheirExplanation)
{
    ConformancePanel panel(*device);
    std::vector<std::vector<std::string>> errorClients;
    // Each call records the list it is given, so errorClients.back() is the latest list the panel
    // reported.
    panel.setErrorClientsListener([&](const std::vector<std::string> &clients) { errorClients.push_back(clients); });
    showPanel(panel);
    auto *table = control<QTableWidget>(panel, "findingsTable");
    auto *explanation = control<QTextBrowser>(panel, "explanationView");
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_TRUE(captionsThatDoNotFit(panel, {}).isEmpty()) << captionsThatDoNotFit(panel, {}).join('\n').toStdString();

    // An unknown type, twice, from one client; a request for registered clients from another.
    ASSERT_TRUE(request(R"({"type":"HELLO"})"));
    // Findings reach the panel from the device's threads, so the test waits for the row rather
    // than reading it at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 1; }, 5000));
    EXPECT_EQ(text(*table, 0, ConformancePanel::Client), "127.0.0.1");
    EXPECT_EQ(text(*table, 0, ConformancePanel::Rule), "unknown-type");
    EXPECT_EQ(text(*table, 0, ConformancePanel::Severity), "error");
    EXPECT_EQ(text(*table, 0, ConformancePanel::Count), "1");
    EXPECT_EQ(text(*table, 0, ConformancePanel::Example), R"({"type":"HELLO"})");
    // The same rule from the same client stays one row and raises its count instead of adding a
    // row.
    ASSERT_TRUE(request(R"({"type":"HELLO"})"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return text(*table, 0, ConformancePanel::Count) == "2"; }, 5000));
    EXPECT_FALSE(text(*table, 0, ConformancePanel::First).isEmpty());
    EXPECT_GE(text(*table, 0, ConformancePanel::Last), text(*table, 0, ConformancePanel::First));

    // A registered client that calls PING too often draws a warning.
    NotificationListener listener;
    registerFrom("127.0.0.2", listener.port());
    int answered = 0;
    ASSERT_TRUE(runBesideWindow([&] {
        // The loop runs while i <= kMaxPingsPerSecond, so it sends one PING more than
        // kMaxPingsPerSecond. The finding needs them to fall within one second, as the failure
        // message below says.
        for (int i = 0; i <= ConformanceMonitor::kMaxPingsPerSecond; ++i) {
            answered += roundTrip(device->tcpPort(), R"({"type":"PING"})", "127.0.0.2").has_value() ? 1 : 0;
        }
    }));
    // Each PING is still answered; the rate finding does not refuse requests.
    ASSERT_EQ(answered, ConformanceMonitor::kMaxPingsPerSecond + 1);
    // Returns the row holding the client and rule pair, or -1. Rows are searched because the test
    // does not rely on their order.
    const auto hasRow = [&](const QString &client, const QString &rule) {
        for (int row = 0; row < table->rowCount(); ++row) {
            if (text(*table, row, ConformancePanel::Client) == client
                && text(*table, row, ConformancePanel::Rule) == rule) {
                return row;
            }
        }
        return -1;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasRow("127.0.0.2", "ping-rate") >= 0; }, 5000))
        << "a second of PING requests took longer than a second here";
    EXPECT_EQ(text(*table, hasRow("127.0.0.2", "ping-rate"), ConformancePanel::Severity), "warning");
    // Totals count rows, not occurrences: the unknown-type row has a count of 2 but adds one
    // error, and ping-rate adds one warning.
    EXPECT_EQ(control<QLabel>(panel, "conformanceTotals")->text(), "Errors: 1, warnings: 1, hints: 0");
    EXPECT_EQ(panel.clientsWithError(), std::vector<std::string>{ "127.0.0.1" });
    ASSERT_FALSE(errorClients.empty());
    EXPECT_EQ(errorClients.back(), std::vector<std::string>{ "127.0.0.1" });

    // Select each finding with the keyboard: its explanation shows what, why and how to fix.
    table->setFocus();
    for (int row = 0; row < table->rowCount(); ++row) {
        // The first step jumps to the top with Ctrl+Home, and each later step moves down one row,
        // so row i is the one selected at step i.
        QTest::keyClick(table, row == 0 ? Qt::Key_Home : Qt::Key_Down, row == 0 ? Qt::ControlModifier : Qt::NoModifier);
        ASSERT_EQ(table->selectedItems().value(0)->row(), row);
        const ConformanceRule *rule = findConformanceRule(text(*table, row, ConformancePanel::Rule).toStdString());
        ASSERT_NE(rule, nullptr);
        const QString shown = explanation->toPlainText();
        // Each part goes through plainText because the view is compared by its plain text, not its
        // markup.
        for (const std::string_view part : { rule->what, rule->why, rule->fix }) {
            EXPECT_TRUE(shown.contains(QString::fromStdString(plainText(part)))) << shown.toStdString();
        }
        EXPECT_TRUE(shown.contains(text(*table, row, ConformancePanel::Client)));
    }

    // The selection stays on its finding while the report grows.
    const int selected = table->selectedItems().value(0)->row();
    const QString selectedRule = text(*table, selected, ConformancePanel::Rule);
    const QString count = text(*table, hasRow("127.0.0.1", "unknown-type"), ConformancePanel::Count);
    ASSERT_TRUE(request(R"({"type":"HELLO"})"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return text(*table, hasRow("127.0.0.1", "unknown-type"), ConformancePanel::Count) != count; }, 5000));
    ASSERT_FALSE(table->selectedItems().isEmpty());
    // The selected row is read afresh, so this checks that the selection stayed with its rule even
    // if rows moved.
    EXPECT_EQ(text(*table, table->selectedItems().value(0)->row(), ConformancePanel::Rule), selectedRule);

    // A second client with an error: the mark's list follows.
    ASSERT_TRUE(request("{\"type\":\"GETSTATE\"}", "127.0.0.4"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return panel.clientsWithError() == std::vector<std::string>{ "127.0.0.1", "127.0.0.4" };
        },
        5000));
    // The listener received the same two-client list that the panel's getter gives.
    EXPECT_EQ(errorClients.back(), (std::vector<std::string>{ "127.0.0.1", "127.0.0.4" }));
}

// The report saved from the panel is the report as --report writes it; a path that cannot be
// written says so in the panel.
TEST_F(ConformancePanelTest, SavesTheReport)
{
    ConformancePanel panel(*device);
    showPanel(panel);
    // The request lacks its closing brace; the report calls this "split-request", as checked
    // below.
    ASSERT_TRUE(request("{\"type\":\"GETSTATE\""));
    ASSERT_TRUE(QTest::qWaitFor([&] { return control<QTableWidget>(panel, "findingsTable")->rowCount() == 1; }, 5000));

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("report.json");
    auto *field = control<QLineEdit>(panel, "reportPath");
    field->setFocus();
    // Return in the field saves without the button, so the save can be done from the keyboard
    // alone.
    QTest::keyClicks(field, path);
    QTest::keyClick(field, Qt::Key_Return);
    // The file holds the compact JSON of the device's report followed by one newline.
    EXPECT_EQ(fileText(path), toCompactText(device->conformance().report()) + "\n");
    EXPECT_NE(fileText(path).find("\"rule\":\"split-request\""), std::string::npos) << fileText(path);
    EXPECT_EQ(fileText(path), api("GET", "/conformance").body + "\n") << "as the control API shows it";

    // The folder "missing" does not exist: the save fails rather than creating it, as the last
    // line checks.
    field->setText(folder.filePath("missing/report.json"));
    QTest::mouseClick(control<QPushButton>(panel, "saveReportButton"), Qt::LeftButton);
    // The failure's reason is shown in the panel's message, not raised to the caller.
    EXPECT_TRUE(panel.message().contains("cannot be written")) << panel.message().toStdString();
    EXPECT_FALSE(QDir(folder.filePath("missing")).exists());
}

} // namespace

} // namespace kelvara::sim
