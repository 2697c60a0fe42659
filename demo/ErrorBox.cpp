/*
 * Shows a message in a modal critical box captioned with the application's display name.
 */
#include "ErrorBox.h"

#include "DemoTexts.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QString>

void showErrorBox(QWidget *parent, const std::string &message)
{
    QMessageBox::critical(
        parent, QGuiApplication::applicationDisplayName(), QString::fromStdString(errorBoxText(message)));
}
