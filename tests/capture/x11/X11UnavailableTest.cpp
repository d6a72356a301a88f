#include "capture/x11/MainDisplayCapturer.h"
#include "capture/x11/WindowContextTracker.h"
#include "capture/x11/X11ScreenProbe.h"
#include "engine/OstrelCaptureError.h"

#include <gtest/gtest.h>

using namespace pastframe;

namespace {
// Sets environment variables for one test and puts the old values back.
class EnvironmentOverride {
public:
    void set(const char* name, const char* value) {
        m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~EnvironmentOverride() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> m_saved;
};
} // namespace

TEST(X11Unavailable, NoDisplayOrWaylandAsksForAnX11Session) {
    struct Case {
        const char* name;
        const char* display;
        const char* sessionType;
        const char* waylandDisplay;
        const char* reason;
    };
    const Case cases[] = {
        {"no display", nullptr, "x11", nullptr, "DISPLAY"},
        {"wayland session", ":0", "wayland", nullptr, "Wayland"},
        {"wayland socket", ":0", nullptr, "wayland-0", "Wayland"},
    };
    for (const Case& test : cases) {
        EnvironmentOverride environment;
        environment.set("DISPLAY", test.display);
        environment.set("XDG_SESSION_TYPE", test.sessionType);
        environment.set("WAYLAND_DISPLAY", test.waylandDisplay);
        MainDisplayCapturer capturer;
        try {
            capturer.capture({}, CaptureContext::empty());
            ADD_FAILURE() << test.name << ": capture succeeded";
        } catch (const OstrelCaptureError& error) {
            EXPECT_EQ(error.errorCode(), OstrelCaptureError::Code::screenRecordingPermissionRequired) << test.name;
            EXPECT_TRUE(error.description().contains(QStringLiteral("X11"))) << test.name;
            EXPECT_TRUE(error.description().contains(QString::fromLatin1(test.reason))) << test.name;
            EXPECT_TRUE(error.recoverySuggestion().has_value());
        }
        X11ScreenProbe probe;
        EXPECT_FALSE(probe.canGrabScreen()) << test.name;
        EXPECT_FALSE(probe.isScreenSaverActive()) << test.name;
        WindowContextTracker tracker(std::make_unique<UnknownBrowserURLExtractor>(), DesktopEntryIndex({}));
        EXPECT_EQ(tracker.currentContext(), CaptureContext::empty()) << test.name;
    }
}

TEST(X11Unavailable, AnUnreachableDisplayIsAPermissionError) {
    EnvironmentOverride environment;
    environment.set("DISPLAY", ":4711");
    environment.set("XDG_SESSION_TYPE", "x11");
    environment.set("WAYLAND_DISPLAY", nullptr);
    MainDisplayCapturer capturer;
    try {
        capturer.capture({}, CaptureContext::empty());
        ADD_FAILURE() << "capture succeeded";
    } catch (const OstrelCaptureError& error) {
        EXPECT_EQ(error.errorCode(), OstrelCaptureError::Code::screenRecordingPermissionRequired);
        EXPECT_TRUE(error.description().contains(QStringLiteral("could not be opened")));
    }
}
