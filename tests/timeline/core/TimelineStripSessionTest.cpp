// The strip on the test desktop: a fixture history shown full screen, real screenshots of the X
// server probed at rectangles computed from the strip's geometry, and real pointer input from
// xdotool. Set PASTFRAME_STRIP_SHOTS to a folder to keep the screenshots.
#include "tests/support/EventLoopWait.h"
#include "tests/timeline/core/StripFixtures.h"
#include "timeline/core/TimelineCoreView.h"
#include "timeline/core/TimelineHorizontalScroller.h"
#include "timeline/core/TimelineLiveTextOverlay.h"
#include "timeline/core/TimelinePreviewGeometry.h"
#include "timeline/core/TimelinePreviewView.h"
#include "timeline/core/TimelineRailView.h"
#include "timeline/model/TimelineAppIdentity.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

const QRectF kLineRect(0.2, 0.62, 0.35, 0.07); // "Quarterly figures", in the upper part of the picture

// Three applications in runs of four, each frame a flat colour so the picture is easy to probe.
QList<MemoryFrame> fixtureHistory() {
    const QStringList apps{QStringLiteral("org.alpha"), QStringLiteral("org.beta"), QStringLiteral("org.gamma")};
    QList<MemoryFrame> frames;
    for (int i = 0; i < 12; ++i) {
        MemoryFrame frame = stripFrame(i * 30.0, apps[i / 4], solidJPEG(QColor(20 + i * 10, 60, 90)));
        frame.regions.append(
            OCRRegion{QUuid::createUuid(), QStringLiteral("Quarterly figures %1").arg(i), kLineRect, 1});
        frame.text = frame.regions.first().text;
        frames.append(frame);
    }
    return frames;
}

bool run(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

int distance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

QColor over(const QColor& top, double alpha, const QColor& bottom) {
    auto mix = [&](double t, double b) { return int(std::lround(t * alpha * 255 + b * (1 - alpha) * 255)); };
    return QColor(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()), mix(top.blueF(), bottom.blueF()));
}

class TimelineStripSessionTest : public ::testing::Test {
protected:
    StripHarness harness;
    TimelineStripInput input;
    std::unique_ptr<TimelineHorizontalScroller> strip;

    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the X display of scripts/test-session.sh";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
        input.frames = fixtureHistory();
        input.audioChunks = {stripChunk(5 * 30.0, 20, QStringLiteral("call with the design team")),
                             stripChunk(8 * 30.0, 40, QStringLiteral("music"), AudioSource::system)};
        TimelineStripServices services = harness.services();
        services.scheduler = nullptr; // real timers: the live text waits on the event loop here
        strip = std::make_unique<TimelineHorizontalScroller>(input, services, std::nullopt);
        strip->setWindowFlag(Qt::FramelessWindowHint);
        strip->setGeometry(QGuiApplication::primaryScreen()->geometry());
        strip->show();
        ASSERT_TRUE(pumpUntil([&] { return strip->windowHandle() && strip->windowHandle()->isExposed(); }));
        ASSERT_TRUE(pumpUntil([&] { return !core().previewView().displayedImage().isNull(); }));
    }

    TimelineCoreView& core() { return strip->coreView(); }
    TimelineRailView& rail() { return core().railView(); }

    QImage screenshot(const QString& name) {
        // Paint everything pending, then read the X server's own picture of the screen.
        QCoreApplication::processEvents();
        strip->repaint();
        QCoreApplication::processEvents();
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QString folder = qEnvironmentVariable("PASTFRAME_STRIP_SHOTS");
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            shot.save(QDir(folder).filePath(name + QStringLiteral(".png")));
        }
        return shot;
    }

    QPoint onScreen(QWidget& widget, QPointF local) { return widget.mapToGlobal(local.toPoint()); }

    // Where the rail draws a rectangle given in strip content coordinates.
    QPoint contentPoint(QPointF contentLocal) {
        return onScreen(rail(), rail().contentRect().topLeft() + contentLocal);
    }

    void probeStrip(const QString& name) {
        const QImage shot = screenshot(name);
        const qsizetype focused = core().focusedIndex();
        // The playhead, drawn over everything on the rail.
        const QPoint playhead = onScreen(rail(), rail().railGeometry().playheadRect().center());
        EXPECT_LE(distance(shot.pixelColor(playhead), QColor(245, 245, 245)), 6) << name.toStdString();
        // The focused application's bar, away from its icon and the playhead.
        const TimelineAppSegment* segment = nullptr;
        for (const TimelineAppSegment& s : rail().segments())
            if (s.startIndex <= focused && focused <= s.endIndex)
                segment = &s;
        ASSERT_TRUE(segment);
        const QRectF bar = TimelineRailGeometry::segmentBarRect(*segment);
        const QPoint barPoint = contentPoint(QPointF(bar.left() + 12, bar.center().y()));
        const QColor expected = harness.visuals.segmentColor(TimelineAppIdentity::of(input.frames[focused]));
        EXPECT_LE(distance(shot.pixelColor(barPoint), expected), 4)
            << name.toStdString() << " segment " << shot.pixelColor(barPoint).name().toStdString() << " vs "
            << expected.name().toStdString();
        // The picture of the focused frame, above the bottom band.
        const QPoint picture = onScreen(core().previewView(), QPointF(30, 30));
        EXPECT_LE(distance(shot.pixelColor(picture), QColor(20 + int(focused) * 10, 60, 90)), 8) << name.toStdString();
    }
};

} // namespace

TEST_F(TimelineStripSessionTest, DrawsThePictureSegmentsPlayheadAndHighlightAtSeveralPositions) {
    probeStrip(QStringLiteral("strip-newest"));
    core().focusFrame(5);
    ASSERT_TRUE(pumpUntil([&] { return core().previewView().displayedImage().pixelColor(5, 5).red() > 65; }));
    probeStrip(QStringLiteral("strip-frame-5"));
    core().scrollBy(96 * 4.4);
    ASSERT_TRUE(pumpUntil([&] {
        const QImage shown = core().previewView().displayedImage(); // null while the stand-in shows
        return !shown.isNull() && shown.pixelColor(5, 5).red() < 45;
    }));
    EXPECT_EQ(core().focusedIndex(), 1);
    probeStrip(QStringLiteral("strip-between-frames"));

    input.highlightQuery = QStringLiteral("figures");
    strip->apply(input);
    const QImage shot = screenshot(QStringLiteral("strip-highlight"));
    ASSERT_EQ(core().previewView().highlightRects().size(), 1);
    const QRectF box = core().previewView().highlightRects().first();
    const QColor inside = shot.pixelColor(onScreen(core().previewView(), box.center()));
    const QColor picture(20 + 1 * 10, 60, 90);
    EXPECT_LE(distance(inside, over(QColor(255, 204, 0), 0.36, picture)), 6) << inside.name().toStdString();
    const QColor outside = shot.pixelColor(onScreen(core().previewView(), box.topLeft() - QPointF(8, 8)));
    EXPECT_LE(distance(outside, picture), 8);
}

TEST_F(TimelineStripSessionTest, APointerDragOfNinetySixPixelsAndAWheelNotchEachMoveOneFrame) {
    ASSERT_EQ(core().focusedIndex(), 11);
    const QPoint start = onScreen(rail(), QPointF(rail().width() / 2.0 + 150, rail().contentRect().top() + 20));
    ASSERT_TRUE(run({"mousemove", QString::number(start.x()), QString::number(start.y())}));
    ASSERT_TRUE(run({"mousedown", "1"}));
    ASSERT_TRUE(run({"mousemove", QString::number(start.x() + 96), QString::number(start.y())}));
    ASSERT_TRUE(run({"mouseup", "1"}));
    ASSERT_TRUE(pumpUntil([&] { return core().floatIndex() == 10.0; })) << core().floatIndex();
    EXPECT_EQ(core().focusedIndex(), 10);

    // A real wheel notch (button 4 of the X server's pointer) over the picture moves one frame older.
    const QPoint picture = onScreen(core().previewView(), QPointF(200, 200));
    ASSERT_TRUE(run({"mousemove", QString::number(picture.x()), QString::number(picture.y())}));
    ASSERT_TRUE(run({"click", "4"}));
    ASSERT_TRUE(pumpUntil([&] { return core().floatIndex() != 10.0; }));
    EXPECT_DOUBLE_EQ(core().floatIndex(), 9.0);
    EXPECT_EQ(core().focusedIndex(), 9);
}

TEST_F(TimelineStripSessionTest, LiveTextComesAfterHalfASecondAndCopiesTheDraggedLine) {
    TimelineLiveTextOverlay& overlay = core().previewView().liveTextOverlay();
    ASSERT_TRUE(pumpUntil([&] { return overlay.analysis().has_value(); }));
    const QRectF line = timelineImageRectFromNormalized(kLineRect, core().previewView().imageRect());
    const QPoint from = onScreen(overlay, QPointF(line.left() + 10, line.center().y()));
    const QPoint to = onScreen(overlay, QPointF(line.right() - 10, line.center().y()));
    ASSERT_TRUE(run({"mousemove", QString::number(from.x()), QString::number(from.y())}));
    ASSERT_TRUE(run({"mousedown", "1"}));
    ASSERT_TRUE(run({"mousemove", QString::number(to.x()), QString::number(to.y())}));
    ASSERT_TRUE(run({"mouseup", "1"}));
    ASSERT_TRUE(pumpUntil([&] { return !overlay.selectedLines().isEmpty(); }));
    ASSERT_TRUE(pumpUntil([&] { return overlay.hasFocus(); }));
    const QImage shot = screenshot(QStringLiteral("strip-live-text-selected"));
    EXPECT_GT(shot.pixelColor(from + QPoint(30, 0)).blue(), 120); // the selection tint

    ASSERT_TRUE(run({"key", "ctrl+c"}));
    ASSERT_TRUE(pumpUntil([&] { return QApplication::clipboard()->text() == QStringLiteral("Quarterly figures 11"); }))
        << QApplication::clipboard()->text().toStdString();
}
