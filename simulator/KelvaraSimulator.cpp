#include "KelvaraSim.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    TForm17 form;
    form.show();
    return application.exec();
}
