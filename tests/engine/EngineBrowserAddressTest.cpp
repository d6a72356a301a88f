// A browser window's address and the frames of its pages. The address often becomes known only a
// moment after the page is on the screen, when the page's first frame has been taken; on a calm
// screen the next screenshots are near-duplicates and are dropped, so that frame is all the page
// keeps. It gets the address from a later near-duplicate of the same window under the same title,
// wherever it is by then. A screenshot taken while another window came to the front carries neither
// window's context: it is dropped.
#include "tests/engine/EngineHarness.h"
#include "tests/support/WorkerHold.h"

#include <mutex>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

const QString kGamma = QStringLiteral("http://127.0.0.1:8377/gamma.html");

CaptureContext browserWindow(uint32_t window, const QString& title, std::optional<QString> url = std::nullopt,
                             const QString& application = QStringLiteral("Chromium")) {
    CaptureContext context;
    context.appBundleIdentifier = application;
    context.appName = application;
    context.windowTitle = title;
    context.browserURL = std::move(url);
    context.windowID = window;
    return context;
}

// Distinct pictures: each one far from the others by signature and by its colour.
QImage picture(int which) {
    return signedImage(uint64_t(which) * 0x9e3779b97f4a7c15ull, QColor::fromHsv((which * 70) % 360, 200, 200));
}

// The context the fake tracker hands out, changed by the test while ticks run on the workers.
class ScriptedContext {
public:
    void set(CaptureContext context) {
        std::lock_guard lock(m_mutex);
        m_context = std::move(context);
    }
    CaptureContext get() const {
        std::lock_guard lock(m_mutex);
        return m_context;
    }

private:
    mutable std::mutex m_mutex;
    CaptureContext m_context;
};

std::optional<QString> storedAddress(const EngineHarness& h, const QUuid& id) {
    for (const MemoryFrame& frame : h.store->storedFrames)
        if (frame.id == id)
            return frame.context.browserURL;
    return std::nullopt;
}

std::optional<QString> publishedAddress(const EngineHarness& h, const QUuid& id) {
    for (const MemoryFrame& frame : h.engine->frames())
        if (frame.id == id)
            return frame.context.browserURL;
    return std::nullopt;
}

// A context read while no window could be named (none was active, or it had gone).
CaptureContext ofNoKnownWindow(const QString& title) {
    CaptureContext context = browserWindow(0, title);
    context.windowID.reset();
    return context;
}

// Runs the tick due after `seconds` until its screenshot has been judged and the next tick is
// scheduled, while the reading of a kept frame may still be held.
bool screenshotTick(EngineHarness& h, double seconds) {
    const int screenshots = h.capturer->calls;
    const int scheduled = h.scheduler->scheduledCount();
    h.scheduler->advance(seconds);
    return pumpUntil([&] { return h.capturer->calls > screenshots && h.scheduler->scheduledCount() > scheduled; });
}

} // namespace

// The page's first frame is taken before its address is known; the next screenshot shows the same
// and is dropped, with the address known by then. The frame gets it wherever it is at that moment:
// waiting for the reading of the frame before it, being read, or stored.
TEST(EngineBrowserAddress, AnAddressKnownOnlyAfterTheScreenshotGoesToTheFrameOfThatPage) {
    enum class Stage { waitingForRecognition, textRecognition, stored };
    const struct {
        const char* name;
        Stage stage;
        bool storeIsGivenItLater;
    } cases[] = {
        {"it waited for the reading of the frame before it", Stage::waitingForRecognition, false},
        {"its text was being read", Stage::textRecognition, false},
        {"it was stored", Stage::stored, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the harness, whose workers call the hooks below until it is gone.
        ScriptedContext front;
        WorkerHold hold;
        std::atomic<bool> holding = c.stage != Stage::stored;
        EngineHarness h;
        h.context->beforeAnswer = [&] { h.context->context = front.get(); };
        h.ocr->beforeAnswer = [&] {
            if (holding)
                hold.arrive();
        };
        if (c.stage == Stage::waitingForRecognition) {
            // A frame of another page is being read when the page's first frame is taken.
            front.set(
                browserWindow(7, QStringLiteral("Alpha Page"), QStringLiteral("http://127.0.0.1:8377/alpha.html")));
            h.capturer->images = {picture(1), picture(2)};
        } else {
            front.set(browserWindow(7, QStringLiteral("Gamma Page")));
            h.capturer->images = {picture(2)};
        }
        h.build();
        h.engine->startScreenCapture();
        ASSERT_TRUE(screenshotTick(h, 0));
        if (c.stage == Stage::stored)
            h.settle();
        else
            ASSERT_TRUE(pumpUntil([&] { return hold.arrivals() == 1; }));
        if (c.stage == Stage::waitingForRecognition) {
            front.set(browserWindow(7, QStringLiteral("Gamma Page")));
            ASSERT_TRUE(screenshotTick(h, 2.0));
        }

        // The address is known now; nothing on the screen has changed.
        front.set(browserWindow(7, QStringLiteral("Gamma Page"), kGamma));
        ASSERT_TRUE(screenshotTick(h, 2.0));
        holding = false;
        hold.release();
        h.settle();

        ASSERT_EQ(h.engine->duplicateSkipCount(), 1);
        ASSERT_FALSE(h.store->storedFrames.isEmpty());
        const MemoryFrame& gamma = h.store->storedFrames.first(); // newest first
        EXPECT_EQ(gamma.context.windowTitle, QStringLiteral("Gamma Page"));
        EXPECT_EQ(storedAddress(h, gamma.id), kGamma);
        EXPECT_EQ(publishedAddress(h, gamma.id), kGamma);
        EXPECT_EQ(h.store->count(QStringLiteral("setFrameBrowserURL")), c.storeIsGivenItLater ? 1 : 0)
            << "a frame not stored yet is stored with it";
    }
}

// A later screenshot gives its address only where it proves the page the same: the same window of
// the same application under the same title, showing nothing new, and a frame that has no address.
TEST(EngineBrowserAddress, ALaterScreenshotGivesItsAddressOnlyToTheSamePage) {
    const QString other = QStringLiteral("http://127.0.0.1:8377/other.html");
    const struct {
        const char* name;
        CaptureContext taken;
        CaptureContext later;
        bool sameScreen;
        std::optional<QString> expected;
    } cases[] = {
        {"the same page", browserWindow(7, QStringLiteral("Gamma Page")),
         browserWindow(7, QStringLiteral("Gamma Page"), kGamma), true, kGamma},
        {"another window on the same spot with the same title", browserWindow(7, QStringLiteral("Gamma Page")),
         browserWindow(8, QStringLiteral("Gamma Page"), kGamma), true, std::nullopt},
        {"another title", browserWindow(7, QStringLiteral("Gamma Page")),
         browserWindow(7, QStringLiteral("Delta Page"), kGamma), true, std::nullopt},
        {"another application", browserWindow(7, QStringLiteral("Gamma Page")),
         browserWindow(7, QStringLiteral("Gamma Page"), kGamma, QStringLiteral("firefox")), true, std::nullopt},
        {"a new picture", browserWindow(7, QStringLiteral("Gamma Page")),
         browserWindow(7, QStringLiteral("Gamma Page"), kGamma), false, std::nullopt},
        {"a frame with an address of its own", browserWindow(7, QStringLiteral("Gamma Page"), other),
         browserWindow(7, QStringLiteral("Gamma Page"), kGamma), true, other},
        {"a frame of no known window", ofNoKnownWindow(QStringLiteral("Gamma Page")),
         browserWindow(7, QStringLiteral("Gamma Page"), kGamma), true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        h.context->context = c.taken;
        h.capturer->images = {picture(1), picture(c.sameScreen ? 1 : 2)};
        h.build();
        h.engine->startScreenCapture();
        h.tick();
        ASSERT_EQ(h.store->storedFrames.size(), 1);
        const QUuid first = h.store->storedFrames.first().id;

        h.context->context = c.later;
        h.advance(2.0);
        EXPECT_EQ(h.engine->duplicateSkipCount(), c.sameScreen ? 1 : 0);
        EXPECT_EQ(storedAddress(h, first), c.expected);
        EXPECT_EQ(publishedAddress(h, first), c.expected);
    }
}

// The user switches from a Chromium window to a Firefox window while the screenshot is taken: the
// picture shows Firefox, the context read before it Chromium. Neither goes into the history; the
// next tick takes the Firefox window with its own context.
TEST(EngineBrowserAddress, AScreenshotWhoseWindowInFrontHasNotDrawnItselfYetIsDroppedForTwoTicksAtMost) {
    EngineHarness h;
    h.build();
    h.capturer->frontWindowNotYetDrawn = true;
    h.engine->startScreenCapture();
    h.tick();
    EXPECT_TRUE(h.store->storedFrames.isEmpty()) << "it shows another window under the name of the one in front";
    h.capturer->frontWindowNotYetDrawn = false;
    h.advance(2.0);
    ASSERT_EQ(h.store->storedFrames.size(), 1) << "kept once drawn";

    // A window that never draws over what another left is recorded all the same.
    h.capturer->images = {picture(1)};
    h.capturer->frontWindowNotYetDrawn = true;
    h.advance(2.0);
    h.advance(2.0);
    EXPECT_EQ(h.store->storedFrames.size(), 1);
    h.advance(2.0);
    EXPECT_EQ(h.store->storedFrames.size(), 2);
    EXPECT_EQ(h.engine->runState(), OstrelRunState::capturing());
}

TEST(EngineBrowserAddress, AScreenshotTakenAcrossAWindowSwitchIsDropped) {
    // Declared before the harness, whose workers call the hooks below until it is gone.
    const CaptureContext chromium = browserWindow(7, QStringLiteral("Alpha Page"), QStringLiteral("http://a.test/"));
    const CaptureContext firefox =
        browserWindow(9, QStringLiteral("Gamma Page"), kGamma, QStringLiteral("firefox-esr"));
    const QImage chromiumPicture = picture(1);
    const QImage firefoxPicture = picture(2);
    ScriptedContext front;
    front.set(chromium);
    // The screen shows whatever is in front when the screenshot is taken.
    std::atomic<bool> switchDuringScreenshot = true;
    EngineHarness h;
    h.context->beforeAnswer = [&] { h.context->context = front.get(); };
    h.capturer->beforeAnswer = [&] {
        if (switchDuringScreenshot.exchange(false))
            front.set(firefox);
        h.capturer->images = {front.get().windowID == chromium.windowID ? chromiumPicture : firefoxPicture};
    };
    h.context->confirm = [&](const CaptureContext& read) -> std::optional<CaptureContext> {
        if (front.get().windowID != read.windowID)
            return std::nullopt;
        return read;
    };
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    EXPECT_TRUE(h.store->storedFrames.isEmpty())
        << "a frame of Firefox was stored as "
        << qPrintable(h.store->storedFrames.isEmpty() ? QString()
                                                      : *h.store->storedFrames.first().context.appBundleIdentifier);
    EXPECT_EQ(h.engine->runState(), OstrelRunState::capturing());
    EXPECT_TRUE(h.engine->isCaptureLoopRunning());

    h.advance(2.0);
    ASSERT_EQ(h.store->storedFrames.size(), 1);
    const MemoryFrame& stored = h.store->storedFrames.first();
    EXPECT_EQ(stored.context.appBundleIdentifier, QStringLiteral("firefox-esr"));
    EXPECT_EQ(stored.context.browserURL, kGamma);
    EXPECT_EQ(stored.signature.value, *signatureOfSignedImage(firefoxPicture));
}
