// Against a client library that has only the two create exports.

#include "KelvaraDemo.h"
#include "KelvaraInterface.h"
#include "LoaderMessage.h"
#include "testsupport/ErrorBoxWatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <stdexcept>
#include <thread>

namespace kelvara::demo {

namespace {

// The message for an export missing from the partial library, naming it in the linker's text and
// again after it.
std::string missingExport(const char *name)
{
    return linkerFailurePattern(undefinedSymbolPattern("libKelvaraLib.so", name), name);
}

// The two create exports still work around the failing getPat, so each binding is looked up on its
// own. count staying -1 shows that getPat wrote nothing.
TEST(PartialLibrary, OnlyTheBindingOfAMissingExportRaises)
{
    EXPECT_NE(createCommunicationHandle(), nullptr);
    PPacientArray patients = nullptr;
    std::int32_t count = -1;
    try {
        getPat(nullptr, &patients, &count);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_THAT(e.what(), ::testing::MatchesRegex(missingExport("getPat")));
    }
    EXPECT_EQ(count, -1);
    EXPECT_NE(createCallbackHandle(), nullptr);
}

TEST(PartialLibrary, FailureInCallbackWorkIsShownInMemo2AndNeverReachesTheLibrarysThread)
{
    testing::ErrorBoxWatcher watcher;
    TForm17 window;
    bool returned = false;
    // A thread of the test's own stands for the library's thread. The exception from getPat must
    // stay inside the window's work, so the thread returns normally.
    std::thread library([&] {
        onChanged(&window);
        returned = true;
    });
    // The failure reaches Memo2 only after the main thread processes events, so the test waits for
    // it before joining.
    QTRY_VERIFY_WITH_TIMEOUT(window.Memo2->toPlainText().contains("getPat"), 10000);
    library.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(window.Memo1->toPlainText(), "");
    // The text box keeps the message's CR LF as one line break.
    std::string line = missingExport("getPat");
    line.replace(line.find("\r\n"), 2, "\n");
    EXPECT_THAT(window.Memo2->toPlainText().toStdString(), ::testing::MatchesRegex("Memo2\nError: " + line));
}

TEST(PartialLibrary, HandlerEndsAtTheFailingStepAndTheWindowGoesOn)
{
    testing::ErrorBoxWatcher watcher;
    auto window = std::make_unique<TForm17>();
    // With both create exports present, opening the window shows no box.
    EXPECT_EQ(watcher.boxes().size(), 0u);
    window->ListBox1->addItem("ABC");
    QTest::mouseClick(window->Button1, Qt::LeftButton);
    ASSERT_EQ(watcher.boxes().size(), 1u);
    EXPECT_THAT(watcher.boxes()[0].text.toStdString(), ::testing::MatchesRegex(missingExport("findDevices") + "\\."));
    EXPECT_EQ(window->ListBox1->count(), 1) << "a failed search changes no list";

    // Button2 acts only on a selected row, so the row added by hand is selected first.
    window->ListBox1->setCurrentRow(0);
    QTest::mouseClick(window->Button2, Qt::LeftButton);
    ASSERT_EQ(watcher.boxes().size(), 2u);
    EXPECT_THAT(watcher.boxes()[1].text.toStdString(), ::testing::MatchesRegex(missingExport("setDevice") + "\\."));

    // Closing stops at the first failing step.
    window.reset();
    // Only unRegisterClient's failure is shown; the closing steps after it are not reached.
    ASSERT_EQ(watcher.boxes().size(), 3u);
    EXPECT_THAT(
        watcher.boxes()[2].text.toStdString(), ::testing::MatchesRegex(missingExport("unRegisterClient") + "\\."));
}

} // namespace

} // namespace kelvara::demo
