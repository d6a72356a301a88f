#include "capture/x11/X11ScreenProbe.h"
#include "TestWindows.h"

#include <gtest/gtest.h>

using namespace pastframe;
using pastframe::testing::TestDisplay;

TEST(X11ScreenProbe, GrabsTheScreenAndReadsXscreensaversState) {
    QString why;
    auto display = TestDisplay::open(&why);
    if (!display)
        GTEST_SKIP() << why.toStdString();
    X11ScreenProbe probe;
    EXPECT_TRUE(probe.canGrabScreen());
    EXPECT_FALSE(probe.isScreenSaverActive());

    struct Case {
        const char* state;
        bool active;
    };
    for (const Case& test : {Case{"LOCK", true}, Case{"BLANK", true}, Case{nullptr, false}}) {
        const uint32_t state = test.state ? display->atom(test.state) : 0;
        display->setRootCardinals("_SCREENSAVER_STATUS", XCB_ATOM_INTEGER, {state, 1700000000u, 0u});
        EXPECT_EQ(probe.isScreenSaverActive(), test.active) << (test.state ? test.state : "off");
    }
    display->deleteRootProperty("_SCREENSAVER_STATUS");
    EXPECT_FALSE(probe.isScreenSaverActive());
}
