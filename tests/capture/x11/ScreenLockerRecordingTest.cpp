// A screen locker that never becomes the active window (i3lock -n: an override-redirect window over
// the whole screen) locks the screen as far as recording goes: the engine, over the real lock-screen
// monitor, window-context tracker and screenshot, stores nothing while it shows, not even the
// locker's own picture filed under the window that was in front, and records again once it is gone.
#include "TestWindows.h"
#include "capture/AverageImageHash.h"
#include "capture/PrivacyFilter.h"
#include "capture/dbus/LockScreenMonitor.h"
#include "capture/x11/MainDisplayCapturer.h"
#include "capture/x11/WindowContextTracker.h"
#include "capture/x11/X11ScreenProbe.h"
#include "capture/x11/XcbConnection.h"
#include "engine/OstrelModel.h"
#include "engine/OstrelSettings.h"
#include "tests/capture/x11/RealCaptureRecorder.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeFrameStore.h"
#include "tests/support/FakeServices.h"
#include "tests/support/FakeUserNotifier.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TemporaryFolder.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

const QColor kLockerColour(255, 0, 255);

// The engine over the real services that see a locker; the store is in memory, the text is made up.
struct Recorder : RealCaptureRecorder {
    Recorder() : RealCaptureRecorder(parts()) {}

    static Parts parts() {
        auto ocr = std::make_unique<ScriptedOCR>();
        ocr->result.text = QStringLiteral("Notes");
        return {.recognizer = std::move(ocr),
                .lockScreenMonitor = std::make_unique<LockScreenMonitor>(),
                .tracker = std::make_unique<WindowContextTracker>(std::make_unique<UnknownBrowserURLExtractor>(),
                                                                  DesktopEntryIndex({})),
                .ownWindows = OwnWindows{}};
    }
};

// The real i3lock in magenta when it is installed (scripts/setup.sh installs it), else a window of
// its class as i3lock makes it: override-redirect, over the whole screen, never focused.
class Locker {
public:
    explicit Locker(TestDisplay& display) {
        if (!QStandardPaths::findExecutable(QStringLiteral("i3lock")).isEmpty()) {
            m_process.start(QStringLiteral("i3lock"),
                            {QStringLiteral("-n"), QStringLiteral("-c"), kLockerColour.name().mid(1)});
            m_process.waitForStarted(10'000);
        } else {
            pastframe::x11::XcbReply<xcb_get_geometry_reply_t> root(
                xcb_get_geometry_reply(display.get(), xcb_get_geometry(display.get(), display.root()), nullptr));
            TestWindow::Spec spec{QRect(0, 0, root ? root->width : 1920, root ? root->height : 1080), kLockerColour,
                                  QStringLiteral("i3lock"), std::nullopt, std::nullopt};
            spec.overrideRedirect = true;
            m_window = std::make_unique<TestWindow>(display, spec);
            m_window->show();
        }
    }
    ~Locker() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    bool isReal() const { return m_process.state() != QProcess::NotRunning; }

private:
    QProcess m_process;
    std::unique_ptr<TestWindow> m_window;
};

int lockerPixels(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); y += 4) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 4)
            count += qRed(line[x]) > 230 && qGreen(line[x]) < 30 && qBlue(line[x]) > 230 ? 1 : 0;
    }
    return count;
}

} // namespace

TEST(ScreenLockerRecording, NothingIsStoredWhileALockerThatNeverBecomesActiveCoversTheScreen) {
    QString why;
    auto display = TestDisplay::open(&why);
    if (!display)
        GTEST_SKIP() << why.toStdString();
    TestWindow notes(*display, {QRect(200, 150, 600, 400), QColor(20, 200, 60), QStringLiteral("PastframeNotes"),
                                QStringLiteral("Notes"), std::nullopt});
    ASSERT_TRUE(notes.show());
    ASSERT_TRUE(notes.activate());

    Recorder recorder;
    ASSERT_TRUE(recorder.settle());
    ASSERT_TRUE(recorder.tickUntilStoredMoreThan(0, 10)) << "the notes were not recorded before the lock";

    X11ScreenProbe probe;
    {
        Locker locker(*display);
        ASSERT_TRUE(waitUntil([&] { return probe.isScreenLockerShowing(); }, 20.0)) << "the locker did not show";
        std::printf("[ NOTE     ] locked by %s\n", locker.isReal() ? "the real i3lock -n" : "a window of its class");
        ASSERT_EQ(display->activeWindow(), notes.id()) << "the locker took the focus: not the case tested";
        const qsizetype before = recorder.store->storedFrames.size();
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(recorder.tick());
            EXPECT_EQ(recorder.engine->runState().kind(), OstrelRunState::Kind::deferredForLockScreen) << "tick " << i;
        }
        EXPECT_EQ(recorder.store->storedFrames.size(), before) << "frames were stored while the screen was locked";
    }

    // Unlocked: the notes, drawn anew, are recorded again. The locker's process has ended, but the
    // server may not have taken its window down yet, and drawing under it would be lost.
    ASSERT_TRUE(waitUntil([&] { return !probe.isScreenLockerShowing(); }, 20.0)) << "the locker did not go";
    notes.fill(QColor(30, 60, 230));
    const qsizetype afterLock = recorder.store->storedFrames.size();
    EXPECT_TRUE(recorder.tickUntilStoredMoreThan(afterLock, 10)) << "recording did not go on after the unlock";
    for (const MemoryFrame& frame : recorder.store->storedFrames) {
        ASSERT_FALSE(frame.image.isNull());
        EXPECT_EQ(lockerPixels(frame.image), 0) << "the locker's picture was stored";
    }
}
