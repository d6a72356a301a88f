// The gtest main of the test executables that make widgets, which need a QApplication rather than
// the QGuiApplication of the common main. Offscreen unless the test session provides a display.
#include "tests/support/TestCallbacks.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    pastframe::testing::installStrayCallbackCheck();
    return RUN_ALL_TESTS();
}
