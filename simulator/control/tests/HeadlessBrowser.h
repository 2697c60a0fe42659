#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

namespace kelvara::sim {

// Debian's Chromium without a window, opening one address on a fresh profile, as a developer's
// browser would open a page. Nothing it does leaves 127.0.0.1: no proxy, no background traffic,
// and every host name but those mapped to 127.0.0.1 fails to resolve.
//
// Thread contract: make, use and destroy it on one thread.
class HeadlessBrowser
{
public:
    // The browser program, or empty when none is installed.
    static QString program();

    // Opens `url`; each of `loopbackNames` leads to 127.0.0.1.
    HeadlessBrowser(const QString &url, const QStringList &loopbackNames);
    // Ends the browser.
    ~HeadlessBrowser();

    HeadlessBrowser(const HeadlessBrowser &) = delete;
    HeadlessBrowser &operator=(const HeadlessBrowser &) = delete;

    // What the browser wrote so far, to show when a test fails.
    std::string output() const;

private:
    QTemporaryDir m_profile;
    QProcess m_process;
};

} // namespace kelvara::sim
