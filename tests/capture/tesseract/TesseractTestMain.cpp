// The main of the Tesseract tests: the shared test main's set-up, after the OpenMP guard that the
// program's own main runs, so Tesseract stays on one core however the tests are started.
#include "capture/tesseract/SingleThreadedOpenMP.h"
#include "tests/support/TestCallbacks.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    pastframe::ensureSingleThreadedOpenMP(argc, argv);
    // Images are drawn off screen; no test here needs the desktop.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    pastframe::testing::installStrayCallbackCheck();
    return RUN_ALL_TESTS();
}
