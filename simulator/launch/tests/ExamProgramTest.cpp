#include "launch/tests/SimulatorProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

// The last line that the program wrote.
std::string lastLine(const std::string &output)
{
    std::string text = output;
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text.substr(text.rfind('\n') + 1);
}

QString clientCommand(const QString &bug)
{
    return QStringLiteral("\"%1\"").arg(QString::fromUtf8(KELVARA_EXAM_TEST_CLIENT))
        + (bug.isEmpty() ? QString() : QStringLiteral(" --bug ") + bug);
}

// The exam from the command line, as CI runs it: each verdict, the summary as the last line, the
// exit code that tells a failed case from a pass and from a run that could not judge, the report.
TEST(ExamProgram, ExitCodesSummaryAndReport)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QStringList common = { "--headless", "--listen", "127.0.0.1", "--speed", "10", "--exam", "smoke" };
    struct Row {
        QStringList options;
        int exitCode;
        std::string last;
    };
    const Row rows[] = {
        { { "--exam-cases", "registration.again-after-restart,discovery", "--exam-client", clientCommand({}),
              "--exam-report", folder.filePath("report") },
            0, "2 passed, 0 failed, 0 skipped" },
        { { "--exam-cases", "registration.again-after-restart,discovery", "--exam-client",
              clientCommand("never-reregister") },
            3, "1 passed, 1 failed, 0 skipped" },
        // No client comes: the exam cannot judge, which is no fail.
        { { "--exam-cases", "discovery", "--exam-wait", "1s", "--tcp-port", "0", "--udp-port", "0" }, 4,
            "0 passed, 0 failed, 0 skipped" },
        { { "--exam-cases", "no-such-case", "--exam-client", "true" }, 2, {} },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options.join(' ').toStdString());
        SimulatorProcess program(common + row.options);
        const std::optional<int> code = program.waitForExit(60s);
        ASSERT_TRUE(code) << program.output();
        EXPECT_EQ(*code, row.exitCode) << program.output() << program.errors();
        if (!row.last.empty()) {
            EXPECT_EQ(lastLine(program.output()), row.last) << program.output();
        }
    }

    QFile report(folder.filePath("report/exam.json"));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(report.readAll()).object();
    EXPECT_EQ(json.value("examVersion").toInt(), 1);
    EXPECT_EQ(json.value("exitCode").toInt(), 0);
    const QJsonObject restart = json.value("cases").toArray().at(1).toObject();
    EXPECT_EQ(restart.value("id").toString(), "registration.again-after-restart");
    EXPECT_EQ(restart.value("verdict").toString(), "pass");
    EXPECT_EQ(restart.value("client").toObject().value("exitCode").toInt(-1), 0);
    EXPECT_FALSE(restart.value("transcript").toArray().isEmpty());
    EXPECT_TRUE(restart.value("replay").toObject().value("scenario").isObject());
}

} // namespace

} // namespace kelvara::sim
