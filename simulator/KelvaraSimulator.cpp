#include "KelvaraSim.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // The error box's caption. Set as the application's name, which the display name then reads too:
    // a display name of its own would be appended to the main window's caption on some platforms.
    QApplication::setApplicationName(QStringLiteral("KelvaraSimulator"));
    TForm17 form;
    form.show();
    return application.exec();
}
