// The gtest main of every test executable: a QGuiApplication on the offscreen platform unless
// the test session provides a display, so QImage, fonts and QtDBus work in every test.
#include "tests/support/TestCallbacks.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    pastframe::testing::installStrayCallbackCheck();
    return RUN_ALL_TESTS();
}
