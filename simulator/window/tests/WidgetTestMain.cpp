#include <QApplication>

#include <gtest/gtest.h>

// Window tests run on the offscreen platform unless the environment names another one.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("KelvaraSimulator"));
    return RUN_ALL_TESTS();
}
