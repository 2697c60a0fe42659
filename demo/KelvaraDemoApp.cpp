#include "KelvaraDemo.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName("KelvaraDemoApp");
    TForm17 window;
    Form17 = &window;
    window.show();
    return QApplication::exec();
}
