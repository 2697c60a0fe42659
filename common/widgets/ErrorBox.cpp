/*
 * Turns a message into the error box's text and shows it in a modal critical box captioned with
 * the program's name.
 */
#include "common/widgets/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

namespace kelvara {

QString errorBoxText(const std::string &message)
{
    auto text = QString::fromStdString(message);
    if (!text.isEmpty() && text.back() > QLatin1Char('.')) {
        text += QLatin1Char('.');
    }
    return text;
}

void showErrorBox(QWidget *parent, const std::string &message)
{
    QMessageBox::critical(parent, QApplication::applicationDisplayName(), errorBoxText(message));
}

} // namespace kelvara
