#pragma once

#include "device/SimulatedDevice.h"

#include <QStatusBar>

class QLabel;

namespace kelvara::sim {

// The line at the bottom of the main window: whether the device serves, its ports and how many
// clients are registered, then a mark when clients broke the protocol's rules, a mark when the log
// could not be written to its file, and short messages (a log saved, a text not found) for a few
// seconds.
class StatusLine : public QStatusBar
{
public:
    explicit StatusLine(QWidget *parent = nullptr);

    // Also shows "Chyba zapisu logu: REASON" once the status has a log write error.
    void showDevice(const DeviceStatus &status);
    // Shows "Chyby klientu: N" while N > 0; hidden at 0.
    void setClientErrorMark(int clientsWithErrors);
    void showNote(const QString &text);

    QString deviceText() const;
    QString markText() const; // empty while hidden
    QString logErrorText() const; // empty while hidden

private:
    QLabel *m_device = nullptr;
    QLabel *m_mark = nullptr;
    QLabel *m_logError = nullptr;
};

} // namespace kelvara::sim
