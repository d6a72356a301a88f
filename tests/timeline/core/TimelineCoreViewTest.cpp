#include "timeline/core/TimelineCoreView.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LogCapture.h"
#include "tests/timeline/core/StripFixtures.h"
#include "timeline/core/TimelinePreviewView.h"
#include "timeline/core/TimelineRailView.h"
#include "timeline/core/TimelineTranscriptBar.h"
#include "timeline/core/TimelineTranscriptBars.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

class TimelineCoreViewTest : public ::testing::Test {
protected:
    StripHarness harness;
    TimelineCoreView view{harness.services()};

    void SetUp() override { view.resize(960, 600); }

    QUuid shownFrame() { return view.previewView().currentFrameID().value_or(QUuid()); }

    // A point on the rail inside the strip but outside the icon row: presses there start drags.
    QPointF dragPoint() {
        const QRectF content = view.railView().contentRect();
        return {view.railView().width() / 2.0, content.top() + 20};
    }

    void sendMouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view.railView().mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&view.railView(), &event);
    }

    void drag(double dx) {
        const QPointF start = dragPoint();
        sendMouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
        // In small steps, as a real pointer reports it.
        const int steps = 8;
        for (int i = 1; i <= steps; ++i)
            sendMouse(QEvent::MouseMove, start + QPointF(dx * i / steps, 0), Qt::LeftButton);
        sendMouse(QEvent::MouseButtonRelease, start + QPointF(dx, 0), Qt::NoButton);
    }

    void wheel(QWidget& target, QPoint angleDelta, QPoint pixelDelta = {},
               const QPointingDevice* device = QPointingDevice::primaryPointingDevice()) {
        const QPointF at(target.width() / 2.0, target.height() / 2.0);
        QWheelEvent event(at, target.mapToGlobal(at), pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false, Qt::MouseEventNotSynthesized, device);
        QApplication::sendEvent(&target, &event);
    }
};

} // namespace

TEST_F(TimelineCoreViewTest, PlacesTheFocusWhenTheFrameListChanges) {
    struct Case {
        const char* name;
        int before;
        int focusBefore;
        int after; // -1: a list of equal length with other ids
        qsizetype expected;
    };
    const Case cases[] = {
        {"newest stays newest as frames arrive", 10, 9, 11, 10},
        {"an older focus keeps its index", 10, 4, 11, 4},
        {"a focus beyond a shorter list moves to its newest", 10, 9, 6, 5},
        {"other ids of equal length keep the index", 10, 3, -1, 3},
    };
    for (const Case& c : cases) {
        TimelineCoreView strip(harness.services());
        strip.setFrames(stripFrames(c.before));
        EXPECT_EQ(strip.focusedIndex(), c.before - 1) << c.name; // the first list opens on its newest
        strip.focusFrame(c.focusBefore);
        const QList<MemoryFrame> next = stripFrames(c.after < 0 ? c.before : c.after);
        strip.setFrames(next);
        EXPECT_EQ(strip.focusedIndex(), c.expected) << c.name;
        EXPECT_EQ(strip.floatIndex(), double(c.expected)) << c.name;
        EXPECT_EQ(strip.previewView().currentFrameID(), next[c.expected].id) << c.name;
        EXPECT_EQ(strip.railView().floatIndex(), double(c.expected)) << c.name;
    }
}

TEST_F(TimelineCoreViewTest, TheSameListTwiceTouchesNothingAndAnEmptyListRestartsAtTheNewest) {
    const QList<MemoryFrame> frames = stripFrames(10);
    view.setFrames(frames);
    view.scrollBy(96 * 3.4);
    ASSERT_EQ(view.focusedIndex(), 6);
    const QString label = view.playheadLabelText();
    harness.clock.advance(600); // a re-show would change the label
    view.setFrames(QList<MemoryFrame>(frames));
    EXPECT_EQ(view.floatIndex(), 9 - 3.4);
    EXPECT_EQ(view.focusedIndex(), 6);
    EXPECT_EQ(view.playheadLabelText(), label);

    view.setFrames({});
    EXPECT_EQ(view.floatIndex(), 0);
    EXPECT_EQ(view.focusedIndex(), 0);
    EXPECT_EQ(shownFrame(), frames[6].id); // the preview and label keep what they showed
    EXPECT_EQ(view.playheadLabelText(), label);
    EXPECT_TRUE(view.railView().contentRect().isEmpty());

    const QList<MemoryFrame> again = stripFrames(4);
    view.setFrames(again);
    EXPECT_EQ(view.focusedIndex(), 3);
    EXPECT_EQ(shownFrame(), again[3].id);
}

TEST_F(TimelineCoreViewTest, ScrollsByPixelsAndRefocusesOnlyWhenTheRoundedFrameChanges) {
    const QList<MemoryFrame> frames = stripFrames(10);
    view.setFrames(frames);
    struct Case {
        const char* name;
        double delta;
        double expectedFloat;
        qsizetype expectedFocus;
    };
    const Case cases[] = {
        {"48 px reaches the half and keeps the frame", 48, 4.5, 5},
        {"49 px passes the half", 49, 5 - 49.0 / 96, 4},
        {"96 px is one frame older", 96, 4, 4},
        {"-96 px is one frame newer", -96, 6, 6},
        {"far past the oldest clamps to it", 96 * 100, 0, 0},
        {"far past the newest clamps to it", -96 * 100, 9, 9},
    };
    for (const Case& c : cases) {
        view.focusFrame(5);
        view.scrollBy(c.delta);
        EXPECT_DOUBLE_EQ(view.floatIndex(), c.expectedFloat) << c.name;
        EXPECT_EQ(view.focusedIndex(), c.expectedFocus) << c.name;
        EXPECT_EQ(shownFrame(), frames[c.expectedFocus].id) << c.name;
        EXPECT_DOUBLE_EQ(view.railView().floatIndex(), c.expectedFloat) << c.name;
    }
}

TEST_F(TimelineCoreViewTest, ADragOfNinetySixPixelsMovesExactlyOneFrame) {
    view.setFrames(stripFrames(10));
    drag(96);
    EXPECT_EQ(view.floatIndex(), 8);
    EXPECT_EQ(view.focusedIndex(), 8);
    drag(-96 * 2);
    EXPECT_EQ(view.floatIndex(), 9); // clamped at the newest
    drag(-10);
    EXPECT_EQ(view.floatIndex(), 9);
    // A press on an icon seeks and starts no drag.
    const QPointF icon = view.railView().contentRect().topLeft() +
                         TimelineRailGeometry::segmentIconRect(view.railView().segments().first()).center();
    sendMouse(QEvent::MouseButtonPress, icon, Qt::LeftButton);
    EXPECT_EQ(view.focusedIndex(), 0);
    sendMouse(QEvent::MouseMove, icon + QPointF(-96, 0), Qt::LeftButton);
    EXPECT_EQ(view.floatIndex(), 0);
}

TEST_F(TimelineCoreViewTest, AClickOnTheRailMovesToTheFrameUnderItAndADragDoesNot) {
    const QList<MemoryFrame> frames = stripFrames(10);
    struct Case {
        const char* name;
        double slotsFromThePlayhead; // where the press lands; 0 is the newest frame's slot centre
        double y;                    // in the rail, from its top
        double movedBeforeRelease;   // pixels, to the right
        Qt::MouseButton button;
        double expectedFloat;
        qsizetype expectedFocus;
    };
    const double stripTop = view.railView().railGeometry().contentRect(0, 1).top();
    const Case cases[] = {
        {"on the strip, two frames back", -2, stripTop + 20, 0, Qt::LeftButton, 7, 7},
        {"at the far edge of a slot", -2.49, stripTop + 20, 0, Qt::LeftButton, 7, 7},
        {"on the bar row, the oldest frame", -9.4, stripTop + 66, 0, Qt::LeftButton, 0, 0},
        {"on the system-audio row above the strip", -5, 5, 0, Qt::LeftButton, 4, 4},
        {"with a hand's small slip", -3, stripTop + 20, 3, Qt::LeftButton, 6, 6},
        {"past the newest frame: nothing there", 1, stripTop + 20, 0, Qt::LeftButton, 9, 9},
        {"before the oldest frame: nothing there", -10, stripTop + 20, 0, Qt::LeftButton, 9, 9},
        {"a drag, not a click", -2, stripTop + 20, 60, Qt::LeftButton, 9 - 60.0 / 96, 8},
        {"the right button", -2, stripTop + 20, 0, Qt::RightButton, 9, 9},
    };
    for (const Case& c : cases) {
        view.setFrames({});
        view.setFrames(frames);
        ASSERT_EQ(view.focusedIndex(), 9) << c.name;
        const QPointF pressed(view.railView().width() / 2.0 + c.slotsFromThePlayhead * 96, c.y);
        const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, view.railView().mapToGlobal(at), c.button, buttons, Qt::NoModifier);
            QApplication::sendEvent(&view.railView(), &event);
        };
        send(QEvent::MouseButtonPress, pressed, c.button);
        if (c.movedBeforeRelease != 0)
            send(QEvent::MouseMove, pressed + QPointF(c.movedBeforeRelease, 0), c.button);
        send(QEvent::MouseButtonRelease, pressed + QPointF(c.movedBeforeRelease, 0), Qt::NoButton);
        EXPECT_DOUBLE_EQ(view.floatIndex(), c.expectedFloat) << c.name;
        EXPECT_EQ(view.focusedIndex(), c.expectedFocus) << c.name;
        EXPECT_EQ(shownFrame(), frames[c.expectedFocus].id) << c.name;
    }
}

TEST_F(TimelineCoreViewTest, AWheelNotchMovesOneFrameAndATouchpadKeepsItsFineSteps) {
    const QPointingDevice touchpad(QStringLiteral("touchpad"), 4242, QInputDevice::DeviceType::TouchPad,
                                   QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 2, 0);
    const QPointingDevice* mouse = QPointingDevice::primaryPointingDevice();
    struct Case {
        const char* name;
        bool overRail;
        QPoint angle;
        QPoint pixels;
        const QPointingDevice* device;
        double framesOlder;
    };
    const Case cases[] = {
        {"a notch over the rail", true, {0, 120}, {}, mouse, 1},
        {"a notch back over the picture", false, {0, -120}, {}, mouse, -1},
        {"three notches at once", false, {0, 360}, {}, mouse, 3},
        {"an eighth of a notch from a fine wheel", true, {0, 15}, {}, mouse, 0.125},
        {"equal axes: the horizontal one", true, {-120, 120}, {}, mouse, -1},
        {"touchpad pixels, three points of strip each", true, {0, 32}, {0, 8}, &touchpad, 0.25},
        {"touchpad angles only, a quarter point each", false, {0, 32}, {}, &touchpad, 32 / 12.0 * 3 / 96},
    };
    view.setFrames(stripFrames(20));
    for (const Case& c : cases) {
        view.focusFrame(10);
        wheel(c.overRail ? static_cast<QWidget&>(view.railView()) : static_cast<QWidget&>(view), c.angle, c.pixels,
              c.device);
        EXPECT_DOUBLE_EQ(view.floatIndex(), 10 - c.framesOlder) << c.name;
    }
}

TEST_F(TimelineCoreViewTest, FocusFrameIgnoresIndexesOutsideAndRefreshesTheLabelOnTheSameIndex) {
    const QList<MemoryFrame> frames = stripFrames(10);
    view.setFrames(frames);
    EXPECT_EQ(view.playheadLabelText(), QStringLiteral("59 minutes ago")); // newest at +18 s, now +3600 s
    view.focusFrame(-1);
    view.focusFrame(10);
    EXPECT_EQ(view.focusedIndex(), 9);
    harness.clock.advance(2 * 3600);
    view.focusFrame(9);
    EXPECT_EQ(view.playheadLabelText(), QStringLiteral("2 hours ago"));
}

TEST_F(TimelineCoreViewTest, OneFrameIgnoresWheelAndDragButAClickStillShowsIt) {
    const QList<MemoryFrame> frames = stripFrames(1);
    view.setFrames(frames);
    drag(200);
    wheel(view.railView(), QPoint(0, 120));
    EXPECT_EQ(view.floatIndex(), 0);
    const QPointF icon = view.railView().contentRect().topLeft() + QPointF(48, 66);
    harness.clock.advance(7200);
    sendMouse(QEvent::MouseButtonPress, icon, Qt::LeftButton);
    EXPECT_EQ(shownFrame(), frames[0].id);
    EXPECT_EQ(view.playheadLabelText(), QStringLiteral("3 hours ago"));
}

TEST_F(TimelineCoreViewTest, ABurstOfVisualChangesReloadsTheRailOnce80msAfterTheLast) {
    view.setFrames(stripFrames(10));
    view.focusFrame(4);
    harness.scheduler.advance(0.2); // the reload that follows creation
    const QUuid before = view.railView().segments().first().id;
    emit harness.visuals.revisionChanged(1);
    harness.scheduler.advance(0.05);
    emit harness.visuals.revisionChanged(2);
    harness.scheduler.advance(0.079);
    EXPECT_EQ(view.railView().segments().first().id, before);
    harness.scheduler.advance(0.002);
    const QUuid reloaded = view.railView().segments().first().id;
    EXPECT_NE(reloaded, before); // segments are cut anew, with new ids
    harness.scheduler.advance(1);
    EXPECT_EQ(view.railView().segments().first().id, reloaded);
    EXPECT_EQ(view.focusedIndex(), 4);
    EXPECT_EQ(view.floatIndex(), 4);
}

TEST_F(TimelineCoreViewTest, TranscriptBarsFollowTheChunksAndTheFocusedId) {
    view.setFrames(stripFrames(10)); // frames every 2 s
    const PersistedAudioChunk later = stripChunk(10, 2, QStringLiteral("later"));
    const PersistedAudioChunk earlier = stripChunk(0.5, 0.1, QStringLiteral("earlier"));
    const PersistedAudioChunk touching = stripChunk(1, 0.1, QStringLiteral("next"));
    view.setAudioChunks({later, touching, earlier}, touching.id);
    EXPECT_EQ(view.audioChunks().first().id, earlier.id);                     // sorted by capture time
    ASSERT_TRUE(pumpUntil([&] { return !view.isBuildingTranscriptBars(); })); // built off the GUI thread
    const QList<TimelineTranscriptBar> bars = view.railView().transcriptBars();
    ASSERT_EQ(bars.size(), 2);
    EXPECT_EQ(bars[0].transcript, QStringLiteral("earlier next"));
    EXPECT_TRUE(bars[0].ids.contains(*view.railView().focusedTranscriptID())); // the merged bar is focused
    EXPECT_EQ(bars[1].transcript, QStringLiteral("later"));

    // Only the focused id changing passes the gate.
    view.setAudioChunks({later, touching, earlier}, later.id);
    EXPECT_EQ(view.railView().focusedTranscriptID(), later.id);

    // With no frames the chunks wait for the next list.
    view.setFrames({});
    EXPECT_TRUE(view.railView().transcriptBars().isEmpty());
    view.setFrames(stripFrames(10));
    ASSERT_TRUE(pumpUntil([&] { return !view.isBuildingTranscriptBars(); }));
    EXPECT_EQ(view.railView().transcriptBars().size(), 2);
}

// A build of the bars that throws (out of memory on a huge history, say) is logged and the strip
// goes on; the next change of the chunks builds them.
TEST_F(TimelineCoreViewTest, ABarBuildThatThrowsIsLoggedAndTheStripGoesOn) {
    std::atomic<int> builds = 0;
    TimelineStripServices services = harness.services();
    services.transcriptBarBuilder = [&builds](const QList<MemoryFrame>& frames,
                                              const QList<PersistedAudioChunk>& chunks,
                                              TimelineLabelWidths& widths) -> QList<TimelineTranscriptBar> {
        if (builds++ == 0)
            throw std::bad_alloc();
        return makeTimelineTranscriptBars(frames, chunks, widths);
    };
    TimelineCoreView strip(services);
    strip.resize(960, 600);
    LogCapture log;
    strip.setFrames(stripFrames(10));
    const PersistedAudioChunk spoken = stripChunk(4, 2, QStringLiteral("spoken"));
    strip.setAudioChunks({spoken}, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return !strip.isBuildingTranscriptBars(); }));
    EXPECT_TRUE(strip.railView().transcriptBars().isEmpty());
    const QStringList failures = log.messages(QStringLiteral("com.tovermil.Pastframe.app-lifecycle"));
    ASSERT_EQ(failures.size(), 1) << failures.join('\n').toStdString();
    EXPECT_TRUE(failures.first().startsWith(QStringLiteral("Building the transcript bars failed: ")))
        << failures.first().toStdString();

    strip.focusFrame(3);
    EXPECT_EQ(strip.focusedIndex(), 3) << "the strip still moves";
    strip.setAudioChunks({spoken, stripChunk(12, 2, QStringLiteral("later"))}, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return !strip.isBuildingTranscriptBars(); }));
    EXPECT_EQ(strip.railView().transcriptBars().size(), 2);
}

// A day of speech merges into one bar whose label is millions of pixels long: wherever the rail
// stands along it, the bar and the words of the chunks there are drawn.
TEST_F(TimelineCoreViewTest, ABarLongerThanTheViewShowsTheWordsWhereverTheRailStands) {
    const QList<MemoryFrame> frames = stripFrames(3000);
    view.setFrames(frames);
    TimelineTranscriptBar bar;
    bar.startFramePosition = 0;
    bar.endFramePosition = 2999;
    bar.source = AudioSource::microphone;
    const QString part = QStringLiteral("tide tables for March");
    const double partWidth = labelWidth(part) + 12;
    const int parts = 125'000; // about 17 million px of label, too long for any one picture of it
    for (int i = 0; i < parts; ++i) {
        bar.parts.append({bar.transcript.size() + (i > 0 ? 1 : 0), part.size(), i * partWidth});
        bar.transcript += (i > 0 ? QStringLiteral(" ") : QString()) + part;
        bar.ids.insert(QUuid::createUuid());
    }
    bar.labelWidth = std::ceil(parts * partWidth);
    view.railView().setTranscriptBars({bar}, std::nullopt);
    for (qsizetype index : {qsizetype(0), qsizetype(1500), qsizetype(2999)}) {
        SCOPED_TRACE(index);
        view.focusFrame(index);
        const QImage rail = view.railView().grab().toImage();
        const QRectF row = TimelineRailGeometry::transcriptBarRect(bar, bar.labelWidth)
                               .translated(view.railView().contentRect().topLeft())
                               .intersected(QRectF(view.railView().rect()));
        ASSERT_FALSE(row.isEmpty());
        int white = 0;
        int blue = 0;
        for (int x = int(row.left()) + 40; x < int(row.right()) - 40; x += 2)
            for (int y = int(row.top()) + 6; y < int(row.top()) + 20; ++y) {
                const QColor pixel = rail.pixelColor(x, y);
                white += pixel.red() > 220 && pixel.green() > 220 && pixel.blue() > 220;
                blue += pixel.blue() > 200 && pixel.red() < 60;
            }
        EXPECT_GT(white, 300); // the words
        EXPECT_GT(blue, 3000); // the bar behind them
    }
}
