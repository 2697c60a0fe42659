/*
 * Starts the Qt application, shows one TForm17 window and runs the event loop until the
 * application quits.
 */
#include "KelvaraDemo.h"

#include <QApplication>

using namespace kelvara;
using namespace kelvara::demo;

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName("KelvaraDemoApp");
    TForm17 window;
    // Form17 points at this stack object, so it stays valid only until main returns.
    Form17 = &window;
    window.show();
    return QApplication::exec();
}
