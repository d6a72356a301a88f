#include "timeline/core/TimelinePreviewView.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LogCapture.h"
#include "tests/timeline/core/StripFixtures.h"
#include "timeline/core/TimelineLiveTextOverlay.h"
#include "timeline/core/TimelinePreviewGeometry.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

// Answers full-picture requests only when the test says so.
struct ManualFullImageLoader {
    struct Request {
        QUuid frameID;
        std::function<void(QByteArray)> done;
    };
    std::shared_ptr<QList<Request>> requests = std::make_shared<QList<Request>>();

    TimelineFullImageLoader loader() {
        return [requests = requests](const QUuid& id, std::function<void(QByteArray)> done) {
            requests->append({id, std::move(done)});
        };
    }
    void answer(qsizetype index, QByteArray jpeg) {
        Request request = requests->takeAt(index);
        request.done(std::move(jpeg));
    }
};

MemoryFrame frameWithLine(const QString& text, QRectF rect, QColor colour = Qt::darkGray) {
    MemoryFrame frame = stripFrame(0, QStringLiteral("org.a"), solidJPEG(colour));
    frame.regions.append(OCRRegion{QUuid::createUuid(), text, rect, 0.9});
    frame.text = text;
    return frame;
}

int distance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// A flat picture with a block of another colour where the frame's recognised line is.
QByteArray jpegWithBlock(const QColor& background, const QColor& block, const QRectF& normalized, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.fillRect(timelineImageRectFromNormalized(normalized, QRectF(image.rect())), block);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

QColor centreColour(const QImage& image) {
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

class TimelinePreviewViewTest : public ::testing::Test {
protected:
    StripHarness harness;
    ManualFullImageLoader full;
    TimelinePreviewView preview{harness.services(full.loader())};

    void SetUp() override { preview.resize(800, 500); }

    // Pumps the event loop a display frame at a time, so pictures waiting for a frame's end swap in.
    bool pumpFramesUntil(const std::function<bool()>& condition) {
        return pumpUntil([&] {
            harness.scheduler.advance(std::chrono::duration<double>(TimelinePreviewView::kPictureSwapInterval).count());
            return condition();
        });
    }
};

} // namespace

TEST_F(TimelinePreviewViewTest, TheFirstSmallPictureShowsAtOnceLaterOnesAreDecodedOffTheGuiThread) {
    // Nothing on screen yet (the strip has just opened): the small picture in memory shows at once,
    // without waiting for a worker's turn.
    const MemoryFrame first = frameWithLine(QStringLiteral("hello"), QRectF(0.1, 0.1, 0.2, 0.05), Qt::blue);
    preview.showFrame(first);
    ASSERT_FALSE(preview.displayedImage().isNull());
    EXPECT_LT(centreColour(preview.displayedImage()).red(), 40);
    EXPECT_EQ(preview.fittedImage().size(), QSize(800, 500));
    EXPECT_EQ(*harness.guiThreadDecodes, 1);

    // With a picture on screen, the next frame's small picture is decoded on the pool.
    const MemoryFrame frame = frameWithLine(QStringLiteral("hello"), QRectF(0.1, 0.1, 0.2, 0.05), Qt::darkGreen);
    preview.showFrame(frame);
    EXPECT_TRUE(preview.showsStandIn());
    ASSERT_TRUE(pumpFramesUntil([&] { return !preview.displayedImage().isNull(); }));
    EXPECT_EQ(*harness.guiThreadDecodes, 1);
    EXPECT_GT(*harness.decodes, 1);
    EXPECT_LT(centreColour(preview.displayedImage()).red(), 40);
    EXPECT_GT(centreColour(preview.displayedImage()).green(), 60);
    EXPECT_FALSE(preview.showsFullImage());

    ASSERT_EQ(full.requests->size(), 1); // the first frame's load, then only the focused one's
    full.answer(0, QByteArray());
    ASSERT_TRUE(pumpUntil([&] { return full.requests->size() == 1; }));
    EXPECT_EQ(full.requests->first().frameID, frame.id);
    full.answer(0, solidJPEG(Qt::red, QSize(1600, 1000)));
    ASSERT_TRUE(pumpFramesUntil([&] { return preview.showsFullImage(); }));
    EXPECT_GT(centreColour(preview.displayedImage()).red(), 200);
    EXPECT_EQ(preview.displayedImage().width(), 1600);
    // Fitted off the GUI thread to the view's 800 × 500 pixels.
    EXPECT_EQ(preview.fittedImage().size(), QSize(800, 500));
}

TEST_F(TimelinePreviewViewTest, APictureThatCannotBeMadeOffTheGuiThreadKeepsTheOneShownAndTheProgramRunning) {
    LogCapture log;
    StripHarness local;
    TimelineStripServices services = local.services(full.loader());
    services.decoder = [](const MemoryFrame& frame) {
        if (QThread::currentThread() != qApp->thread())
            throw std::runtime_error("the picture cannot be decoded");
        return TimelineImageCache::decodeFrameImage(frame);
    };
    TimelinePreviewView view(services);
    view.resize(800, 500);
    view.showFrame(frameWithLine(QStringLiteral("hello"), QRectF(0.1, 0.1, 0.2, 0.05), Qt::blue));
    ASSERT_FALSE(view.displayedImage().isNull());

    const MemoryFrame broken = frameWithLine(QStringLiteral("hello"), QRectF(0.1, 0.1, 0.2, 0.05), Qt::darkGreen);
    view.showFrame(broken);
    // The worker's failure comes back to the GUI thread; before, it was rethrown there.
    ASSERT_TRUE(pumpUntil([&] {
        local.scheduler.advance(std::chrono::duration<double>(TimelinePreviewView::kPictureSwapInterval).count());
        return log.eventsThatMatter().join('\n').contains(QStringLiteral("Preparing a timeline picture failed"));
    }));
    EXPECT_TRUE(view.showsStandIn()) << "the earlier picture still stands in";
    EXPECT_GT(centreColour(view.fittedImage()).blue(), 150);
}

TEST_F(TimelinePreviewViewTest, AStoredPictureShowsAsSoonAsItIsReadWhenNothingIsOnScreen) {
    // After a restart the frames carry no small picture: the first one on screen is the stored one,
    // put up as soon as the store answers.
    MemoryFrame stored = frameWithLine(QStringLiteral("figures"), QRectF(0.1, 0.1, 0.2, 0.05));
    stored.thumbnailJPEG.clear();
    preview.showFrame(stored);
    EXPECT_TRUE(preview.displayedImage().isNull());
    ASSERT_EQ(full.requests->size(), 1);
    full.answer(0, solidJPEG(Qt::red, QSize(1600, 1000)));
    ASSERT_TRUE(preview.showsFullImage());
    EXPECT_GT(centreColour(preview.displayedImage()).red(), 200);
    EXPECT_EQ(preview.fittedImage().size(), QSize(800, 500));
}

TEST_F(TimelinePreviewViewTest, AFrameWithoutAPictureShowsAnEmptyLayerAndNoSelectableText) {
    const QColor blue(0, 0, 255);
    MemoryFrame pictured = frameWithLine(QStringLiteral("figures"), QRectF(0.1, 0.1, 0.2, 0.05), blue);
    MemoryFrame bare = frameWithLine(QStringLiteral("figures"), QRectF(0.1, 0.1, 0.2, 0.05));
    bare.thumbnailJPEG.clear();
    struct Case {
        const char* name;
        bool hasLoader;
    };
    for (const Case& c :
         {Case{"the store has no picture either", true}, Case{"nothing to ask the store with", false}}) {
        SCOPED_TRACE(c.name);
        ManualFullImageLoader loader;
        TimelinePreviewView view(harness.services(c.hasLoader ? loader.loader() : TimelineFullImageLoader()));
        view.resize(400, 250);
        view.showFrame(pictured);
        ASSERT_FALSE(view.displayedImage().isNull());
        if (c.hasLoader)
            loader.answer(0, QByteArray());
        view.showFrame(bare);
        if (c.hasLoader) {
            EXPECT_TRUE(view.showsStandIn()); // until the store has answered
            ASSERT_EQ(loader.requests->size(), 1);
            loader.answer(0, QByteArray());
        }
        EXPECT_FALSE(view.showsStandIn());
        EXPECT_TRUE(view.fittedImage().isNull());
        QImage painted(view.size(), QImage::Format_ARGB32_Premultiplied);
        view.render(&painted);
        EXPECT_EQ(painted.pixelColor(200, 125), QColor(Qt::black));
        harness.scheduler.advance(1);
        EXPECT_FALSE(view.liveTextOverlay().analysis());
    }
}

TEST_F(TimelinePreviewViewTest, TheLinesOfAFrameWhosePictureIsOnlyInTheStoreBecomeSelectableWhenItShows) {
    MemoryFrame first = frameWithLine(QStringLiteral("earlier"), QRectF(0.1, 0.1, 0.2, 0.05), Qt::blue);
    preview.showFrame(first);
    full.answer(0, QByteArray());
    MemoryFrame stored = frameWithLine(QStringLiteral("Quarterly figures"), QRectF(0.1, 0.7, 0.4, 0.06));
    stored.thumbnailJPEG.clear();
    preview.showFrame(stored);
    harness.scheduler.advance(0.6);
    // The earlier frame's picture stands in: its lines would not lie under this frame's text.
    EXPECT_FALSE(preview.liveTextOverlay().analysis());
    ASSERT_EQ(full.requests->size(), 1);
    full.answer(0, solidJPEG(Qt::red, QSize(1600, 1000)));
    ASSERT_TRUE(pumpFramesUntil([&] { return preview.showsFullImage(); }));
    ASSERT_TRUE(preview.liveTextOverlay().analysis());
    EXPECT_EQ(preview.liveTextOverlay().analysis()->frameID, stored.id);

    // And the text is selected as on any frame.
    TimelineLiveTextOverlay& overlay = preview.liveTextOverlay();
    const QRectF line = timelineImageRectFromNormalized(QRectF(0.1, 0.7, 0.4, 0.06), preview.imageRect());
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, overlay.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&overlay, &event);
    };
    send(QEvent::MouseButtonPress, line.center() - QPointF(line.width() / 3, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, line.center() + QPointF(line.width() / 3, 0), Qt::NoButton);
    EXPECT_EQ(overlay.selectedText(), QStringLiteral("Quarterly figures"));
}

TEST_F(TimelinePreviewViewTest, AFullPictureForAFrameNoLongerShownIsDropped) {
    const MemoryFrame a = frameWithLine(QStringLiteral("a"), QRectF(0.1, 0.1, 0.2, 0.05));
    const MemoryFrame b = frameWithLine(QStringLiteral("b"), QRectF(0.1, 0.1, 0.2, 0.05));
    const MemoryFrame c = frameWithLine(QStringLiteral("c"), QRectF(0.1, 0.1, 0.2, 0.05));
    preview.showFrame(a);
    preview.showFrame(b);
    preview.showFrame(c);
    // One load at a time: b was passed over while a's load ran, only c waits.
    ASSERT_EQ(full.requests->size(), 1);
    full.answer(0, solidJPEG(Qt::red));
    ASSERT_TRUE(pumpUntil([&] { return full.requests->size() == 1; }));
    EXPECT_FALSE(preview.showsFullImage());
    EXPECT_EQ(full.requests->first().frameID, c.id);
    full.answer(0, solidJPEG(Qt::green));
    ASSERT_TRUE(pumpFramesUntil([&] { return preview.showsFullImage(); }));
    EXPECT_GT(centreColour(preview.displayedImage()).green(), 200);
}

TEST_F(TimelinePreviewViewTest, LiveTextAppearsAfterHalfASecondAndCopiesTheSelectedLine) {
    MemoryFrame frame = frameWithLine(QStringLiteral("Quarterly figures"), QRectF(0.1, 0.7, 0.4, 0.06));
    frame.regions.append(OCRRegion{QUuid::createUuid(), QStringLiteral("second line"), QRectF(0.1, 0.5, 0.4, 0.06), 1});
    preview.showFrame(frame);
    TimelineLiveTextOverlay& overlay = preview.liveTextOverlay();
    harness.scheduler.advance(0.499);
    EXPECT_FALSE(overlay.analysis());
    harness.scheduler.advance(0.001);
    ASSERT_TRUE(overlay.analysis());
    EXPECT_EQ(overlay.analysis()->lines.size(), 2);

    // Drag across the first line only.
    const QRectF line = timelineImageRectFromNormalized(QRectF(0.1, 0.7, 0.4, 0.06), preview.imageRect());
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, overlay.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&overlay, &event);
    };
    send(QEvent::MouseButtonPress, line.center() - QPointF(line.width() / 3, 0), Qt::LeftButton);
    send(QEvent::MouseMove, line.center(), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, line.center() + QPointF(line.width() / 3, 0), Qt::NoButton);
    EXPECT_EQ(overlay.selectedText(), QStringLiteral("Quarterly figures"));

    QApplication::clipboard()->setText(QStringLiteral("before"));
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QApplication::sendEvent(&overlay, &copy);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Quarterly figures"));
}

TEST_F(TimelinePreviewViewTest, OnlyTheLastShownFrameGetsItsLiveTextAndACachedOneReturnsAtOnce) {
    const MemoryFrame a = frameWithLine(QStringLiteral("a line"), QRectF(0.1, 0.1, 0.2, 0.05));
    const MemoryFrame b = frameWithLine(QStringLiteral("b line"), QRectF(0.1, 0.1, 0.2, 0.05));
    preview.showFrame(a);
    harness.scheduler.advance(0.2);
    preview.showFrame(b);
    harness.scheduler.advance(0.2);
    preview.showFrame(a);
    EXPECT_EQ(harness.scheduler.pendingCount(), 1);
    harness.scheduler.advance(0.499);
    EXPECT_FALSE(preview.liveTextOverlay().analysis());
    harness.scheduler.advance(0.001);
    ASSERT_TRUE(preview.liveTextOverlay().analysis());
    EXPECT_EQ(preview.liveTextOverlay().analysis()->frameID, a.id);
    EXPECT_EQ(preview.liveTextCache().order(), QList<QUuid>{a.id});

    preview.showFrame(b);
    EXPECT_FALSE(preview.liveTextOverlay().analysis());
    preview.showFrame(a); // cached: back at once, no wait
    ASSERT_TRUE(preview.liveTextOverlay().analysis());
    EXPECT_EQ(preview.liveTextOverlay().analysis()->frameID, a.id);

    // Showing the same frame again keeps its text and picture.
    MemoryFrame copy = a;
    preview.showFrame(copy);
    EXPECT_TRUE(preview.liveTextOverlay().analysis());
}

TEST_F(TimelinePreviewViewTest, HighlightsTheQueryOverTheAspectFilledPicture) {
    const QRectF lineRect(0.25, 0.6, 0.5, 0.1);
    const MemoryFrame frame = frameWithLine(QStringLiteral("Quarterly figures"), lineRect);
    preview.showFrame(frame);
    EXPECT_TRUE(preview.highlightRects().isEmpty());
    preview.setHighlightQuery(QStringLiteral("  figures\n"));
    ASSERT_EQ(preview.highlightRects().size(), 1);
    // 1600 × 1000 in 800 × 500: the same aspect, so the picture is the view.
    EXPECT_EQ(preview.imageRect(), QRectF(0, 0, 800, 500));
    EXPECT_EQ(preview.highlightRects().first(), QRectF(200, 150, 400, 50));
    EXPECT_EQ(preview.highlightQuery(), QStringLiteral("figures"));

    preview.show();
    preview.resize(800, 800); // taller view: the picture grows and is cut at the sides
    EXPECT_EQ(preview.highlightRects().first(), timelineImageRectFromNormalized(lineRect, QRectF(-240, 0, 1280, 800)));

    preview.setHighlightQuery(QStringLiteral(" \n "));
    EXPECT_FALSE(preview.highlightQuery());
    EXPECT_TRUE(preview.highlightRects().isEmpty());
}

TEST_F(TimelinePreviewViewTest, ThePreviousPictureStandsInWithoutBoxesUntilTheNewFrameHasItsOwn) {
    const MemoryFrame first = frameWithLine(QStringLiteral("figures"), QRectF(0.1, 0.1, 0.2, 0.05), Qt::blue);
    preview.setHighlightQuery(QStringLiteral("figures"));
    preview.showFrame(first);
    ASSERT_TRUE(pumpUntil([&] { return !preview.displayedImage().isNull(); }));

    // A stored frame without a published picture: only the full one will come.
    MemoryFrame stored = frameWithLine(QStringLiteral("figures"), QRectF(0.1, 0.1, 0.2, 0.05));
    stored.thumbnailJPEG.clear();
    preview.showFrame(stored);
    EXPECT_TRUE(preview.showsStandIn());
    QImage painted(preview.size(), QImage::Format_ARGB32_Premultiplied);
    preview.render(&painted);
    EXPECT_LT(painted.pixelColor(400, 100).red(), 40); // the blue stand-in, not black
    EXPECT_GT(painted.pixelColor(400, 100).blue(), 200);
    const QPoint box = preview.highlightRects().first().center().toPoint();
    EXPECT_EQ(painted.pixelColor(box), painted.pixelColor(400, 100)); // no box on another frame's picture

    ASSERT_EQ(full.requests->size(), 1);
    full.answer(0, solidJPEG(Qt::yellow)); // the first frame's, no longer focused
    ASSERT_TRUE(pumpUntil([&] { return full.requests->size() == 1; }));
    EXPECT_TRUE(preview.showsStandIn());
    full.answer(0, solidJPEG(Qt::red));
    ASSERT_TRUE(pumpUntil([&] { return preview.hasPendingPicture(); }));
    harness.scheduler.advance(0.016);
    ASSERT_TRUE(preview.showsFullImage());
    EXPECT_FALSE(preview.showsStandIn());
    preview.render(&painted);
    EXPECT_GT(painted.pixelColor(400, 100).red(), 200);
    EXPECT_NE(painted.pixelColor(box), painted.pixelColor(400, 100)); // the box is back
}

TEST_F(TimelinePreviewViewTest, APictureWaitingForTheFrameEndIsDroppedWhenTheFocusMovesAndCachedForLater) {
    const MemoryFrame a = frameWithLine(QStringLiteral("a"), QRectF(0.1, 0.1, 0.2, 0.05), Qt::blue);
    const MemoryFrame b = frameWithLine(QStringLiteral("b"), QRectF(0.1, 0.1, 0.2, 0.05), Qt::green);
    preview.showFrame(a);
    ASSERT_TRUE(pumpUntil([&] { return !preview.displayedImage().isNull(); }));
    full.answer(0, solidJPEG(Qt::red));
    ASSERT_TRUE(pumpUntil([&] { return preview.hasPendingPicture(); }));

    preview.showFrame(b); // the scrub moves on before the frame ends
    EXPECT_FALSE(preview.hasPendingPicture());
    harness.scheduler.advance(0.016);
    EXPECT_FALSE(preview.showsFullImage());
    EXPECT_LT(centreColour(preview.fittedImage()).red(), 100) << "a's stand-in or b's own, never a's full picture";

    // Stepping back to a shows its full picture at once, without reading it again.
    ASSERT_TRUE(pumpUntil([&] { return full.requests->size() == 1; }));
    full.answer(0, QByteArray()); // b's load finds nothing
    preview.showFrame(a);
    EXPECT_TRUE(preview.showsFullImage());
    EXPECT_GT(centreColour(preview.fittedImage()).red(), 200);
    QCoreApplication::processEvents();
    EXPECT_TRUE(full.requests->isEmpty());
}

TEST_F(TimelinePreviewViewTest, AfterAResizeThePictureIsFittedAgainAndTheBoxStillCoversTheLine) {
    const QRectF lineRect(0.4, 0.55, 0.2, 0.1);
    const QColor background(30, 60, 90);
    const QColor block(230, 230, 230);
    MemoryFrame frame = frameWithLine(QStringLiteral("Quarterly figures"), lineRect);
    frame.thumbnailJPEG = jpegWithBlock(background, block, lineRect, QSize(320, 200));
    preview.setHighlightQuery(QStringLiteral("figures"));
    preview.showFrame(frame);
    ASSERT_TRUE(pumpUntil([&] { return !preview.displayedImage().isNull(); }));

    preview.show();
    preview.resize(800, 800); // taller: the picture grows and is cut at the sides
    ASSERT_TRUE(pumpFramesUntil([&] { return preview.fittedImage().size() == QSize(800, 800); }));
    ASSERT_EQ(preview.highlightRects().size(), 1);
    const QRectF box = preview.highlightRects().first();
    EXPECT_EQ(box, timelineImageRectFromNormalized(lineRect, QRectF(-240, 0, 1280, 800)));
    QImage painted(preview.size(), QImage::Format_ARGB32_Premultiplied);
    preview.render(&painted);
    const QColor yellowOverBlock =
        QColor::fromRgbF(1.0 * 0.36 + block.redF() * 0.64, 0.8 * 0.36 + block.greenF() * 0.64, block.blueF() * 0.64);
    EXPECT_LE(distance(painted.pixelColor(box.center().toPoint()), yellowOverBlock), 8);
    EXPECT_LE(distance(painted.pixelColor((box.topLeft() - QPointF(10, 10)).toPoint()), background), 8);
    EXPECT_LE(distance(painted.pixelColor(5, 795), background), 8) << "the picture still fills the view";
}
