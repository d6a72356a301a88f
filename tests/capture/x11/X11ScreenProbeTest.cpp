#include "capture/x11/X11ScreenProbe.h"
#include "TestWindows.h"
#include "capture/x11/WindowContextTracker.h"
#include "capture/x11/XcbConnection.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

using namespace pastframe;
using pastframe::testing::TestDisplay;
using pastframe::testing::TestWindow;

namespace {

// One round trip: whatever was sent before has reached the server.
void sync(xcb_connection_t* c) {
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Stands for xscreensaver's daemon: an unmapped child of the root marked with its version, as the
// daemon's own window is, gone again when the daemon ends.
class XscreensaverDaemonWindow {
public:
    explicit XscreensaverDaemonWindow(TestDisplay& display) : m_display(display) {
        xcb_connection_t* c = display.get();
        m_window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, display.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const char version[] = "6.06";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, display.atom("_SCREENSAVER_VERSION"), XCB_ATOM_STRING,
                            8, sizeof version - 1, version);
        sync(c);
    }
    ~XscreensaverDaemonWindow() {
        xcb_destroy_window(m_display.get(), m_window);
        sync(m_display.get());
    }
    XscreensaverDaemonWindow(const XscreensaverDaemonWindow&) = delete;
    XscreensaverDaemonWindow& operator=(const XscreensaverDaemonWindow&) = delete;

private:
    TestDisplay& m_display;
    xcb_window_t m_window = XCB_WINDOW_NONE;
};

} // namespace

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
        bool daemonRuns;
        bool active;
    };
    // The last: the status a daemon killed while locking left behind, which must not pause
    // recording for good.
    for (const Case& test : {Case{"LOCK", true, true}, Case{"BLANK", true, true}, Case{nullptr, true, false},
                             Case{"LOCK", false, false}}) {
        std::optional<XscreensaverDaemonWindow> daemon;
        if (test.daemonRuns)
            daemon.emplace(*display);
        const uint32_t state = test.state ? display->atom(test.state) : 0;
        display->setRootCardinals("_SCREENSAVER_STATUS", XCB_ATOM_INTEGER, {state, 1700000000u, 0u});
        EXPECT_EQ(probe.isScreenSaverActive(), test.active)
            << (test.state ? test.state : "off") << (test.daemonRuns ? ", daemon running" : ", no daemon");
    }
    display->deleteRootProperty("_SCREENSAVER_STATUS");
    EXPECT_FALSE(probe.isScreenSaverActive());
}

// A locker that never becomes the active window (i3lock -n: an override-redirect window) stands for
// the locked screen once its windows cover the screen, for the probe and for the window in front.
TEST(X11ScreenProbe, AScreenLockersWindowsCoveringTheScreenCountAsLocked) {
    QString why;
    auto display = TestDisplay::open(&why);
    if (!display)
        GTEST_SKIP() << why.toStdString();
    pastframe::x11::XcbReply<xcb_get_geometry_reply_t> root(
        xcb_get_geometry_reply(display->get(), xcb_get_geometry(display->get(), display->root()), nullptr));
    ASSERT_TRUE(root);
    const int width = root->width, height = root->height;
    TestWindow front(*display, {QRect(100, 100, 300, 200), Qt::gray, QStringLiteral("PastframeNotes"),
                                QStringLiteral("Notes"), std::nullopt});
    ASSERT_TRUE(front.show());
    ASSERT_TRUE(front.activate());

    struct Case {
        const char* name;
        QString windowClass;
        std::optional<QString> instanceName;
        std::vector<QRect> windows;
        bool locked;
    };
    const Case cases[] = {
        {"i3lock over the screen", QStringLiteral("i3lock"), std::nullopt, {QRect(0, 0, width, height)}, true},
        {"a locker known by its instance name",
         QStringLiteral("XSecureLock"),
         QStringLiteral("xsecurelock"),
         {QRect(0, 0, width, height)},
         true},
        {"one window on each half",
         QStringLiteral("i3lock"),
         std::nullopt,
         {QRect(0, 0, width / 2, height), QRect(width / 2, 0, width - width / 2, height)},
         true},
        {"a locker's small window", QStringLiteral("i3lock"), std::nullopt, {QRect(200, 200, 400, 300)}, false},
        {"another program over the screen",
         QStringLiteral("PastframeCover"),
         std::nullopt,
         {QRect(0, 0, width, height)},
         false},
    };
    X11ScreenProbe probe;
    WindowContextTracker tracker(std::make_unique<UnknownBrowserURLExtractor>(), DesktopEntryIndex({}));
    for (const Case& test : cases) {
        std::vector<std::unique_ptr<TestWindow>> windows;
        for (const QRect& rect : test.windows) {
            TestWindow::Spec spec{rect, QColor(255, 0, 255), test.windowClass, std::nullopt, std::nullopt};
            spec.overrideRedirect = true;
            spec.instanceName = test.instanceName;
            windows.push_back(std::make_unique<TestWindow>(*display, spec));
            ASSERT_TRUE(windows.back()->show()) << test.name;
        }
        EXPECT_EQ(probe.isScreenLockerShowing(), test.locked) << test.name;
        const CaptureContext context = tracker.currentContext();
        EXPECT_EQ(context.appBundleIdentifier == QStringLiteral("i3lock") ||
                      context.appBundleIdentifier == QStringLiteral("xsecurelock"),
                  test.locked)
            << test.name;
        EXPECT_EQ(display->activeWindow(), front.id()) << test.name << ": the locker took the focus";
    }
    EXPECT_FALSE(probe.isScreenLockerShowing()) << "the lockers' windows are gone";
}
