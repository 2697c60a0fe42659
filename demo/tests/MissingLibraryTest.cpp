// Without the client library: no stand-in is on this program's library path.

#include "KelvaraDemo.h"
#include "KelvaraInterface.h"
#include "LoaderMessage.h"
#include "testsupport/ErrorBoxWatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>
#include <stdexcept>

namespace kelvara::demo {

namespace {

// The loader's message when the library file is not found: the file is named in the linker's text
// and again after it.
const std::string kMissingMessage = linkerFailurePattern(notFoundPattern("libKelvaraLib.so"), "libKelvaraLib.so");

TEST(MissingLibrary, EveryBindingRaisesAndEveryCallTriesToLoadAgain)
{
    PStringArray list = nullptr;
    PPacientArray patients = nullptr;
    std::int32_t count = -1;
    const std::function<void()> calls[] = {
        [] { createCommunicationHandle(); },
        [&] { findDevices(nullptr, &list, &count); },
        [&] { getPat(nullptr, &patients, &count); },
        [&] { freeStringArray(&list, 0); },
        [] { deleteCallbackHandle(nullptr); },
    };
    // Two rounds show that a failed load is not remembered: each binding tries again, throws the
    // same message, and DllHandle stays 0.
    for (int round = 0; round < 2; ++round) {
        for (const auto &call : calls) {
            try {
                call();
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error &e) {
                EXPECT_THAT(e.what(), ::testing::MatchesRegex(kMissingMessage));
            }
            EXPECT_EQ(DllHandle, 0u);
        }
    }
    // No binding writes its out-values when the load fails. count starts at -1 so that any write
    // would show.
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(patients, nullptr);
    EXPECT_EQ(count, -1) << "an out-value was written";
}

TEST(MissingLibrary, WindowShowsAnErrorBoxAtStartAtEachSearchAndAtClosing)
{
    // The error box's caption is the program's name, as the program sets it.
    QApplication::setApplicationName("KelvaraDemoApp");
    testing::ErrorBoxWatcher watcher;
    auto window = std::make_unique<TForm17>();
    // Creating the window already tries to load, which shows the first box.
    ASSERT_EQ(watcher.boxes().size(), 1u);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    QTest::mouseClick(window->Button1, Qt::LeftButton);
    QTest::mouseClick(window->Button1, Qt::LeftButton);
    // Each search press adds one box, so two presses make three in all.
    EXPECT_EQ(watcher.boxes().size(), 3u);
    EXPECT_EQ(window->ListBox1->count(), 0);
    // With no device listed, "Nastavit zarizeni" has nothing to do.
    QTest::mouseClick(window->Button2, Qt::LeftButton);
    EXPECT_EQ(watcher.boxes().size(), 3u);
    // The typed character lands before the initial text, showing that Memo1 still takes input
    // after the failures.
    QTest::keyClicks(window->Memo1, "x");
    EXPECT_EQ(window->Memo1->toPlainText(), "xMemo1");

    window.reset();
    // Closing the window adds the fourth box.
    ASSERT_EQ(watcher.boxes().size(), 4u);
    for (const auto &box : watcher.boxes()) {
        EXPECT_EQ(box.title, "KelvaraDemoApp");
        // Each box text is the exception message with a final period added.
        EXPECT_THAT(box.text.toStdString(), ::testing::MatchesRegex(kMissingMessage + "\\."));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
    }
}

} // namespace

} // namespace kelvara::demo
