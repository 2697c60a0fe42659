/*
 * Builds a non-modal top-level window from a selectable label and a close button, and fills the
 * label from Facts. showFacts sets the text and refits the window; text returns what is shown;
 * textOf is static, so the text can be built and checked without a window.
 */
#include "window/AboutWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvara::sim {

AboutWindow::AboutWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    // The object names let tests find the window and its controls.
    setObjectName(QStringLiteral("AboutWindow"));
    setWindowTitle(QStringLiteral("O programu"));
    setWindowModality(Qt::NonModal);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("AboutText"));
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *close = new QPushButton(QStringLiteral("&Zavrit"), this);
    close->setObjectName(QStringLiteral("AboutClose"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(close, 0, Qt::AlignRight);
}

void AboutWindow::showFacts(const Facts &facts)
{
    m_text->setText(textOf(facts));
    // Refits the window to the new text, which grows or shrinks with the optional line.
    adjustSize();
}

QString AboutWindow::text() const
{
    return m_text->text();
}

QString AboutWindow::textOf(const Facts &facts)
{
    QStringList lines;
    lines << QStringLiteral("KelvaraSimulator %1").arg(facts.version);
    lines << QStringLiteral("ID zarizeni: %1").arg(QString::fromStdString(facts.id));
    lines << QStringLiteral("TCP port: %1").arg(facts.tcpPort);
    lines << QStringLiteral("UDP port: %1").arg(facts.udpPort);
    // The control-port line appears only when a control port is given.
    if (facts.controlPort) {
        lines << QStringLiteral("Ridici port: %1 (127.0.0.1)").arg(*facts.controlPort);
    }
    lines << QString();
    lines << QStringLiteral("Dokumentace: README.md a slozka docs/ v adresari projektu");
    lines << QStringLiteral("(docs/protocol.md, docs/control-api.md, docs/conformance.md).");
    // Lines are joined with newlines and no trailing one; the empty string adds a blank line
    // before the documentation hints.
    return lines.join(QLatin1Char('\n'));
}

} // namespace kelvara::sim
