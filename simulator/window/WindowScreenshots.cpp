/*
 * Takes the documentation screenshots as a chain of single-shot timers on the main window. Each
 * step saves what the step before opened, then opens the next window, so each picture is taken
 * kShowSettleMs after its window showed. The chain goes through the find box, the filter panel,
 * the About window and all Tools entries, then quits the application. The main window is each
 * timer's context, so no step runs once it is gone. save prints each written path to standard
 * output and each failure to standard error.
 */
#include "window/WindowScreenshots.h"

#include "window/AboutWindow.h"
#include "window/KelvaraSim.h"
#include "window/LogFilterPanel.h"
#include "window/LogFindBox.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>

namespace kelvara::sim {

namespace {

// Time for a window to be laid out and painted after it shows.
constexpr int kShowSettleMs = 700;
// Before the first picture: time for whoever drives the device (the screenshot script's client) to
// make it do something worth showing.
constexpr int kFirstPictureMs = 3000;

void save(QWidget &widget, const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    // grab renders the widget as it is now. Only a successful save prints its path, so the output
    // lists just the files actually written.
    if (widget.grab().save(path)) {
        std::printf("%s\n", QFile::encodeName(path).constData());
    } else {
        std::fprintf(stderr, "KelvaraSimulator: %s: cannot be written\n", QFile::encodeName(path).constData());
    }
    // Standard output is flushed after each file, so a script reading it through a pipe sees each
    // path at once rather than at exit.
    std::fflush(stdout);
}

// A file name from an entry's title: "&Klienti" becomes "klienti".
QString fileNameOf(QString title)
{
    title.remove(QLatin1Char('&'));
    // After lowercasing, each run of characters outside a-z and 0-9 becomes one hyphen, e.g. "Log
    // filtr" gives "log-filtr". Accented letters become hyphens too.
    return title.toLower().replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
}

} // namespace

QString WindowScreenshots::requestedFolder()
{
    // Empty when the variable is unset; runWindow then takes no pictures.
    return qEnvironmentVariable("KELVARA_SCREENSHOTS");
}

void WindowScreenshots::takeLater(TForm17 &window, const QString &folder)
{
    // mkpath also creates any missing parents. If it fails, each save later reports that its file
    // cannot be written.
    QDir().mkpath(folder);
    // Each step shows one window, and the next one saves it once it has settled.
    QTimer::singleShot(kFirstPictureMs, &window, [&window, folder] {
        save(window, folder, QStringLiteral("window"));
        LogFindBox &find = window.findBox();
        // The box is filled and a search run before it shows, so its picture has a text in it.
        find.setText(QStringLiteral("connected"));
        find.show();
        find.findNext();
        QTimer::singleShot(kShowSettleMs, &window, [&window, folder] {
            save(window.findBox(), folder, QStringLiteral("log-find"));
            save(window, folder, QStringLiteral("window-find"));
            window.findBox().close();
            LogFilterPanel &filter = window.filterPanel();
            // The address field gets a sample value so the filter's picture is not blank.
            filter.findChild<QLineEdit *>(QStringLiteral("FilterAddress"))->setText(QStringLiteral("127.0.0.1"));
            filter.show();
            QTimer::singleShot(kShowSettleMs, &window, [&window, folder] {
                save(window.filterPanel(), folder, QStringLiteral("log-filter"));
                window.filterPanel().close();
                // The About window is opened through its action, the same way the menu opens it.
                window.findChild<QAction *>(QStringLiteral("ActionAbout"))->trigger();
                QTimer::singleShot(kShowSettleMs, &window, [&window, folder] {
                    save(window.aboutWindow(), folder, QStringLiteral("about"));
                    window.aboutWindow().close();
                    // All Tools entries are opened together; each is a window of its own, so one
                    // pause lets them all settle.
                    for (QAction *entry : window.toolsMenu().entries()) {
                        entry->trigger();
                    }
                    QTimer::singleShot(kShowSettleMs, &window, [&window, folder] {
                        for (QAction *entry : window.toolsMenu().entries()) {
                            // panel() is null for an entry whose factory returned null, so such an
                            // entry gets no picture.
                            if (QWidget *panel = window.toolsMenu().panel(entry)) {
                                save(*panel, folder, QStringLiteral("tool-") + fileNameOf(entry->text()));
                            }
                        }
                        // Ends QApplication::exec in runWindow, which then shuts down the panels,
                        // control API, device and log as on a normal close.
                        QApplication::quit();
                    });
                });
            });
        });
    });
}

} // namespace kelvara::sim
