#include <QCoreApplication>

#include <gtest/gtest.h>

// For tests whose code runs an event loop without windows: the device answers discovery on its own
// thread's event loop, which needs an application object.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
