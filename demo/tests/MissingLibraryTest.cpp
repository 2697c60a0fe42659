// Without the client library: no stand-in is on this program's library path.

#include "ErrorBoxWatcher.h"
#include "KelvaraDemo.h"
#include "KelvaraInterface.h"
#include "LoaderMessage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>
#include <stdexcept>

namespace kelvara::demo {

namespace {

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
    for (int round = 0; round < 2; ++round) {
        for (const auto &call : calls) {
            try {
                call();
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error &e) {
                EXPECT_THAT(e.what(), testing::MatchesRegex(kMissingMessage));
            }
            EXPECT_EQ(DllHandle, 0u);
        }
    }
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(patients, nullptr);
    EXPECT_EQ(count, -1) << "an out-value was written";
}

TEST(MissingLibrary, WindowShowsAnErrorBoxAtStartAtEachSearchAndAtClosing)
{
    ErrorBoxWatcher watcher;
    auto window = std::make_unique<TForm17>();
    ASSERT_EQ(watcher.boxes().size(), 1);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    QTest::mouseClick(window->Button1, Qt::LeftButton);
    QTest::mouseClick(window->Button1, Qt::LeftButton);
    EXPECT_EQ(watcher.boxes().size(), 3);
    EXPECT_EQ(window->ListBox1->count(), 0);
    // With no device listed, "Nastavit zarizeni" has nothing to do.
    QTest::mouseClick(window->Button2, Qt::LeftButton);
    EXPECT_EQ(watcher.boxes().size(), 3);
    QTest::keyClicks(window->Memo1, "x");
    EXPECT_EQ(window->Memo1->toPlainText(), "xMemo1");

    window.reset();
    ASSERT_EQ(watcher.boxes().size(), 4);
    for (const auto &box : watcher.boxes()) {
        EXPECT_EQ(box.caption, "KelvaraDemoApp");
        EXPECT_THAT(box.text.toStdString(), testing::MatchesRegex(kMissingMessage + "\\."));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
    }
}

} // namespace

} // namespace kelvara::demo
