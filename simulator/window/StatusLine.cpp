/*
 * Builds the main window's status bar from three permanent labels: the device's state, ports and
 * client count, a client-error mark and a log-write-error mark. Both marks start hidden. Short
 * notes go to the bar's own temporary message area and clear after five seconds. The text getters
 * read back what the labels show, giving empty for a hidden mark, so the line can be checked
 * without reaching into its widgets.
 */
#include "window/StatusLine.h"

#include <QLabel>

namespace kelvara::sim {

namespace {

// Five seconds, in the milliseconds that showMessage takes; the note then clears by itself.
constexpr int kNoteMs = 5000;

} // namespace

StatusLine::StatusLine(QWidget *parent)
    : QStatusBar(parent)
{
    // Object names let the bar and each label be looked up by name with findChild.
    setObjectName(QStringLiteral("StatusLine"));
    setSizeGripEnabled(false);
    m_device = new QLabel(this);
    m_device->setObjectName(QStringLiteral("StatusDevice"));
    m_mark = new QLabel(this);
    m_mark->setObjectName(QStringLiteral("StatusClientErrors"));
    m_mark->setStyleSheet(QStringLiteral("QLabel { color: #b00000; font-weight: bold; }"));
    m_mark->hide();
    m_logError = new QLabel(this);
    m_logError->setObjectName(QStringLiteral("StatusLogError"));
    // The log error mark copies the client mark's style sheet so the two marks look alike.
    m_logError->setStyleSheet(m_mark->styleSheet());
    m_logError->hide();
    // Permanent widgets sit at the right in the order added and are not covered by showNote's
    // temporary messages.
    addPermanentWidget(m_device);
    addPermanentWidget(m_mark);
    addPermanentWidget(m_logError);
}

void StatusLine::showDevice(const DeviceStatus &status)
{
    // Serving is tested first, so a device that is both started and serving shows "Bezi"; started
    // without serving gets the middle text, and anything else is "Zastaveno".
    const QString state = status.serving ? QStringLiteral("Bezi")
        : status.started                 ? QStringLiteral("Spusteno, server nebezi")
                                         : QStringLiteral("Zastaveno");
    m_device->setText(QStringLiteral("%1 | TCP %2 | UDP %3 | Klientu: %4")
                          .arg(state)
                          .arg(status.tcpPort)
                          .arg(status.udpPort)
                          .arg(status.clients));
    // The mark is only ever shown here, never hidden: once a status carries an error, it stays
    // with its last reason even if later statuses have none.
    if (!status.logWriteError.empty()) {
        m_logError->setText(QStringLiteral("Chyba zapisu logu: %1").arg(QString::fromStdString(status.logWriteError)));
        m_logError->setToolTip(m_logError->text());
        m_logError->show();
    }
}

void StatusLine::setClientErrorMark(int clientsWithErrors)
{
    m_mark->setText(QStringLiteral("Chyby klientu: %1").arg(clientsWithErrors));
    // The text is set even at zero but then hidden, e.g. 3 shows "Chyby klientu: 3", and a later 0
    // hides it.
    m_mark->setVisible(clientsWithErrors > 0);
}

void StatusLine::showNote(const QString &text)
{
    showMessage(text, kNoteMs);
}

QString StatusLine::deviceText() const
{
    return m_device->text();
}

QString StatusLine::markText() const
{
    // isVisibleTo(this) judges visibility relative to the bar, so the answer does not depend on
    // whether the window holding the bar is shown.
    return m_mark->isVisibleTo(this) ? m_mark->text() : QString();
}

QString StatusLine::logErrorText() const
{
    return m_logError->isVisibleTo(this) ? m_logError->text() : QString();
}

} // namespace kelvara::sim
