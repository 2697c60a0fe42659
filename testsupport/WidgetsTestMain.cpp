#include <QApplication>

#include <gtest/gtest.h>

// Tests with windows run on the offscreen platform unless the environment names another, also when
// CTest lists them at build time without a display.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
