#pragma once

#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <QVector>

namespace kelvara::demo {

// While it lives, notes and closes every message box that the program shows, as a user would.
class ErrorBoxWatcher
{
public:
    struct Box {
        QString caption;
        QString text;
        QMessageBox::Icon icon;
    };

    ErrorBoxWatcher();

    const QVector<Box> &boxes() const { return FBoxes; }

private:
    void closeOpenBoxes();

    QTimer FTimer;
    QVector<Box> FBoxes;
};

} // namespace kelvara::demo
