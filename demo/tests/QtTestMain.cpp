#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Tests run without a display, also when CTest lists them at build time.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName("KelvaraDemoApp");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
