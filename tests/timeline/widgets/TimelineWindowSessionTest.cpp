// The timeline window on the test desktop: the real window full screen over a fixture history,
// real pointer and keys from xdotool, the real clipboard, and the X server's own screenshots.
// Set PASTFRAME_STRIP_SHOTS to a folder to keep the screenshots.
#include "timeline/TimelineSearchOverlay.h"
#include "timeline/TimelineSearchResultsCollection.h"
#include "timeline/TimelineSearchTextField.h"
#include "timeline/TimelineSource.h"
#include "timeline/TimelineView.h"
#include "timeline/core/TimelineCoreView.h"
#include "timeline/core/TimelineHorizontalScroller.h"
#include "timeline/core/TimelineLiveTextOverlay.h"
#include "timeline/core/TimelinePreviewGeometry.h"
#include "timeline/core/TimelinePreviewView.h"
#include "timeline/core/TimelineRailView.h"
#include "timeline/model/TimelineCaches.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/Images.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>
#include <gtest/gtest.h>

using namespace pastframe;
using pastframe::testing::pumpUntil;

namespace {

constexpr double kStart = 1'700'000'000.0;

class FixtureSource final : public TimelineSource {
public:
    QList<MemoryFrame> published; // newest first, as the engine publishes them
    QHash<QUuid, QByteArray> stored;

    QList<PersistedAudioChunk> chunks;

    QList<MemoryFrame> frames() const override { return published; }
    QList<PersistedAudioChunk> audioChunks() const override { return chunks; }
    void loadFullImage(const QUuid& id, std::function<void(QByteArray)> done) override { done(stored.value(id)); }
    // The frames whose text holds the query, as the store's search finds them.
    void searchFrames(const QString& query, qint64, FrameHandler handler) override {
        QList<QUuid> hits;
        for (const MemoryFrame& frame : published)
            for (const OCRRegion& region : frame.regions)
                if (region.text.contains(query, Qt::CaseInsensitive)) {
                    hits.append(frame.id);
                    break;
                }
        handler(hits, std::nullopt);
    }
    void searchAudioTranscripts(const QString&, qint64, AudioHandler handler) override { handler({}, std::nullopt); }
};

struct FixtureLine {
    QString text;
    QRectF normalizedRect; // origin at the lower left, as the recogniser stores it
};

// Lines in the upper left quarter, away from the search bar in the middle and the band below.
const QList<FixtureLine> kLines{
    {QStringLiteral("Harbour master report"), QRectF(0.08, 0.80, 0.30, 0.04)},
    {QStringLiteral("Tide tables for March"), QRectF(0.08, 0.72, 0.30, 0.04)},
    {QStringLiteral("Pilot boarding times"), QRectF(0.08, 0.64, 0.30, 0.04)},
};

// A frame whose picture shows its lines as dark bars on a light page.
MemoryFrame pageFrame(int index, QColor page) {
    const QSize full(1600, 1000);
    QImage image(full, QImage::Format_RGB32);
    image.fill(page);
    QPainter painter(&image);
    for (const FixtureLine& line : kLines) {
        const QRectF r = timelineImageRectFromNormalized(line.normalizedRect, QRectF(QPointF(0, 0), QSizeF(full)));
        painter.fillRect(r.adjusted(0, r.height() * 0.25, -r.width() * 0.2, -r.height() * 0.25), QColor(40, 40, 40));
    }
    painter.end();
    MemoryFrame frame;
    frame.id = QUuid::createUuid();
    frame.capturedAt = dateFromSecondsSince1970(kStart + index * 2.0);
    frame.context.appBundleIdentifier = QStringLiteral("org.example.Reader");
    frame.context.appName = QStringLiteral("Reader");
    frame.pixelSize = QSizeF(full);
    frame.thumbnailJPEG = pastframe::testing::jpegBytes(image.scaled(full / 4), 90);
    for (const FixtureLine& line : kLines)
        frame.regions.append(OCRRegion{QUuid::createUuid(), line.text, line.normalizedRect, 1});
    frame.text = frame.regions.first().text;
    return frame;
}

bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

class TimelineWindowSessionTest : public ::testing::Test {
protected:
    FixtureSource source;
    TimelineCaches caches;
    std::unique_ptr<TimelineView> view;
    bool pictureWithTheStrip = false;

    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the X display of scripts/test-session.sh";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
    }

    void TearDown() override {
        if (view)
            view->hide();
        view.reset();
    }

    void open() {
        view = std::make_unique<TimelineView>(source, caches, TimelineView::Options{});
        view->show();
        view->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return view->strip() != nullptr; }));
        // No event has run since the strip was made: this is what its first paint shows.
        pictureWithTheStrip = !core().previewView().displayedImage().isNull();
        ASSERT_TRUE(pumpUntil([&] { return view->windowHandle() && view->windowHandle()->isExposed(); }));
    }

    TimelineCoreView& core() { return static_cast<TimelineHorizontalScroller*>(view->strip())->coreView(); }

    QImage screenshot(const QString& name) {
        QCoreApplication::processEvents();
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QString folder = qEnvironmentVariable("PASTFRAME_STRIP_SHOTS");
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            shot.save(QDir(folder).filePath(name + QStringLiteral(".png")));
        }
        return shot;
    }
};

} // namespace

// Frames of an earlier run come from the store without their small pictures; their stored
// pictures are read when shown. Dragging across their lines selects them, Ctrl+C copies them.
TEST_F(TimelineWindowSessionTest, LinesOfAFrameFromAnEarlierRunAreSelectedByDraggingAndCopied) {
    for (MemoryFrame frame : {pageFrame(1, QColor(235, 235, 228)), pageFrame(0, QColor(225, 230, 235))}) {
        source.stored.insert(frame.id, std::exchange(frame.thumbnailJPEG, {}));
        source.published.append(frame);
    }
    open();
    TimelineLiveTextOverlay& overlay = core().previewView().liveTextOverlay();
    ASSERT_TRUE(pumpUntil([&] { return overlay.analysis().has_value(); }));
    // The window settles as a user finds it: active, the search field focused.
    ASSERT_TRUE(pumpUntil([&] { return view->isActiveWindow() && view->overlay()->textField().hasFocus(); }));

    const QRectF image = core().previewView().imageRect();
    const QRectF first = timelineImageRectFromNormalized(kLines[0].normalizedRect, image);
    const QRectF second = timelineImageRectFromNormalized(kLines[1].normalizedRect, image);
    const QPoint from = overlay.mapToGlobal(QPointF(first.left() + 6, first.center().y())).toPoint();
    const QPoint to = overlay.mapToGlobal(second.center()).toPoint();
    ASSERT_TRUE(xdotool({"mousemove", QString::number(from.x()), QString::number(from.y())}));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    ASSERT_TRUE(xdotool({"mousemove", QString::number((from.x() + to.x()) / 2), QString::number(to.y())}));
    ASSERT_TRUE(xdotool({"mousemove", QString::number(to.x()), QString::number(to.y())}));
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(pumpUntil([&] { return overlay.selectedLines().size() == 2; }))
        << "selected " << overlay.selectedLines().size();
    // The selection's tint shows on screen over the first line's page.
    const QImage shot = screenshot(QStringLiteral("window-live-text-selected"));
    const QColor tinted = shot.pixelColor(overlay.mapToGlobal(QPointF(first.right() - 8, first.top() + 2)).toPoint());
    EXPECT_GT(tinted.blue() - tinted.red(), 30) << tinted.name().toStdString();

    QApplication::clipboard()->setText(QStringLiteral("before"));
    ASSERT_TRUE(xdotool({"key", "ctrl+c"}));
    const QString expected = kLines[0].text + QLatin1Char('\n') + kLines[1].text;
    EXPECT_TRUE(pumpUntil([&] { return QApplication::clipboard()->text() == expected; }, 3000))
        << QApplication::clipboard()->text().toStdString();

    // Another window has the keyboard; the drag's first click brings the timeline back, which
    // gives its search field the focus again. Ctrl+C still copies the selected line.
    QWidget other;
    other.setGeometry(0, 0, 200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return other.isActiveWindow() && !view->isActiveWindow(); }));
    const QRectF third = timelineImageRectFromNormalized(kLines[2].normalizedRect, image);
    const QPoint start = overlay.mapToGlobal(QPointF(third.left() + 6, third.center().y())).toPoint();
    const QPoint end = overlay.mapToGlobal(QPointF(third.right() - 6, third.center().y())).toPoint();
    ASSERT_TRUE(xdotool({"mousemove", QString::number(start.x()), QString::number(start.y())}));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    ASSERT_TRUE(xdotool({"mousemove", QString::number(end.x()), QString::number(end.y())}));
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(pumpUntil([&] { return overlay.selectedLines().size() == 1 && view->isActiveWindow(); }));
    // The window's own refocusing has run: the keyboard is in the search field.
    ASSERT_TRUE(pumpUntil([&] { return view->overlay()->textField().hasFocus(); }));
    ASSERT_TRUE(xdotool({"key", "ctrl+c"}));
    EXPECT_TRUE(pumpUntil([&] { return QApplication::clipboard()->text() == kLines[2].text; }, 3000))
        << QApplication::clipboard()->text().toStdString();
}

// Typing reaches the search wherever the keyboard is in the timeline: after a result was opened
// and lines were dragged over on the picture (which takes the keyboard for Ctrl+C) and Escape
// cleared the search, the next word goes to the search field, while the arrows still step the
// strip.
TEST_F(TimelineWindowSessionTest, TypingAfterADragOnThePictureGoesToTheSearchField) {
    for (int i = 2; i >= 0; --i)
        source.published.append(pageFrame(i, QColor(235 - i * 5, 235, 228)));
    open();
    TimelineLiveTextOverlay& picture = core().previewView().liveTextOverlay();
    TimelineSearchTextField& field = view->overlay()->textField();
    ASSERT_TRUE(pumpUntil([&] { return view->isActiveWindow() && field.hasFocus(); }));

    ASSERT_TRUE(xdotool({"type", "--delay", "40", "tide"}));
    ASSERT_TRUE(pumpUntil([&] { return view->overlay()->isShowingResults() && view->overlay()->grid().count() > 0; }))
        << view->viewModel().query().toStdString();
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(pumpUntil([&] { return !view->overlay()->isShowingResults() && !view->overlay()->isMoving(); }));
    ASSERT_TRUE(pumpUntil([&] { return picture.analysis().has_value(); }));

    const QRectF image = core().previewView().imageRect();
    const QRectF line = timelineImageRectFromNormalized(kLines[1].normalizedRect, image);
    const QPoint from = picture.mapToGlobal(QPointF(line.left() + 6, line.center().y())).toPoint();
    const QPoint to = picture.mapToGlobal(QPointF(line.right() - 6, line.center().y())).toPoint();
    ASSERT_TRUE(xdotool({"mousemove", QString::number(from.x()), QString::number(from.y())}));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    ASSERT_TRUE(xdotool({"mousemove", QString::number(to.x()), QString::number(to.y())}));
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(pumpUntil([&] { return picture.selectedLines().size() == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == &picture; }))
        << "the drag gives the picture the keyboard";

    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(pumpUntil([&] { return view->viewModel().query().isEmpty() && field.text().isEmpty(); }));
    EXPECT_TRUE(view->isVisible()) << "the first Escape clears the search";
    const std::optional<TimelineSeekRelativeRequest> before = view->viewModel().relativeSeekRequest();
    ASSERT_TRUE(xdotool({"key", "Left"}));
    EXPECT_TRUE(pumpUntil([&] {
        const auto now = view->viewModel().relativeSeekRequest();
        return now && (!before || now->id != before->id) && now->delta == -1;
    })) << "the arrows step the strip";

    ASSERT_TRUE(xdotool({"type", "--delay", "40", "Pilot boarding"}));
    EXPECT_TRUE(pumpUntil([&] { return field.text() == QStringLiteral("Pilot boarding"); }))
        << "the field holds \"" << field.text().toStdString() << "\"";
    EXPECT_TRUE(pumpUntil([&] { return view->viewModel().query() == QStringLiteral("Pilot boarding"); }));
    EXPECT_TRUE(field.hasFocus());
    EXPECT_TRUE(pumpUntil([&] { return view->overlay()->isShowingResults(); }));
}

// Opening shows the newest frame's picture with the strip's first paint, whether its small
// picture is in memory (a frame of this run) or only in the store (the first opening after a
// restart), never a black window while pictures decode.
TEST_F(TimelineWindowSessionTest, TheNewestFramesPictureIsOnScreenWithTheStripsFirstPaint) {
    struct Case {
        const char* name;
        bool smallPictureInMemory;
    };
    for (const Case& c : {Case{"a frame of this run", true}, Case{"after a restart", false}}) {
        SCOPED_TRACE(c.name);
        source.published.clear();
        source.stored.clear();
        MemoryFrame newest = pageFrame(1, QColor(240, 200, 120));
        MemoryFrame older = pageFrame(0, QColor(120, 200, 240));
        for (MemoryFrame* frame : {&newest, &older}) {
            source.stored.insert(frame->id, frame->thumbnailJPEG);
            if (!c.smallPictureInMemory)
                frame->thumbnailJPEG.clear();
        }
        source.published = {newest, older};
        open();
        EXPECT_TRUE(pictureWithTheStrip);
        view->repaint();
        const QImage shot = screenshot(QStringLiteral("window-opened-") + (c.smallPictureInMemory ? "run" : "restart"));
        // A point of the page, away from the lines, the search bar and the band at the bottom.
        const QColor page = shot.pixelColor(view->mapToGlobal(QPoint(view->width() * 3 / 4, view->height() / 6)));
        EXPECT_LE(std::abs(page.red() - 240) + std::abs(page.green() - 200) + std::abs(page.blue() - 120), 30)
            << page.name().toStdString();
        view->hide();
        view.reset();
    }
}

// The strip as a user meets it, in the desktop's light and dark palettes: the newest frame with
// its label, both rows of transcript bars (one a long merged run of speech) and a selection. The
// strip draws over the frame's own picture, so its texts must read the same in either palette.
TEST_F(TimelineWindowSessionTest, TranscriptBarsTheLabelAndASelectionReadInALightAndADarkPalette) {
    const QPalette original = QApplication::palette();
    struct Case {
        const char* name;
        QColor window;
        QColor text;
    };
    for (const Case& c :
         {Case{"light", QColor(239, 239, 239), Qt::black}, Case{"dark", QColor(42, 42, 46), Qt::white}}) {
        SCOPED_TRACE(c.name);
        QPalette palette;
        palette.setColor(QPalette::Window, c.window);
        palette.setColor(QPalette::Base, c.window);
        palette.setColor(QPalette::WindowText, c.text);
        palette.setColor(QPalette::Text, c.text);
        QApplication::setPalette(palette);
        source.published.clear();
        source.chunks.clear();
        for (int i = 11; i >= 0; --i)
            source.published.append(pageFrame(i, QColor(236 - i * 6, 236 - i * 3, 228)));
        const Date newest = std::chrono::system_clock::now();
        for (int i = 0; i < 12; ++i)
            source.published[i].capturedAt = addingSeconds(newest, -30.0 * i);
        // The microphone talks through the last minutes; the system audio says one thing.
        for (int i = 0; i < 30; ++i) {
            PersistedAudioChunk chunk;
            chunk.id = QUuid::createUuid();
            chunk.capturedAt = addingSeconds(newest, -300.0 + i * 10);
            chunk.duration = 10;
            chunk.source = AudioSource::microphone;
            chunk.transcript = QStringLiteral("so the tide tables for March go out with the harbour report %1").arg(i);
            source.chunks.append(chunk);
        }
        PersistedAudioChunk system;
        system.id = QUuid::createUuid();
        system.capturedAt = addingSeconds(newest, -45);
        system.duration = 10;
        system.source = AudioSource::system;
        system.transcript = QStringLiteral("Pilot boarding at six");
        source.chunks.append(system);
        open();
        TimelineLiveTextOverlay& overlay = core().previewView().liveTextOverlay();
        ASSERT_TRUE(pumpUntil([&] { return overlay.analysis().has_value() && !core().isBuildingTranscriptBars(); }));
        const QRectF first =
            timelineImageRectFromNormalized(kLines[0].normalizedRect, core().previewView().imageRect());
        const QPoint from = overlay.mapToGlobal(QPointF(first.left() + 6, first.center().y())).toPoint();
        const QPoint to = overlay.mapToGlobal(QPointF(first.right() - 6, first.center().y())).toPoint();
        ASSERT_TRUE(xdotool({"mousemove", QString::number(from.x()), QString::number(from.y())}));
        ASSERT_TRUE(xdotool({"mousedown", "1"}));
        ASSERT_TRUE(xdotool({"mousemove", QString::number(to.x()), QString::number(to.y())}));
        ASSERT_TRUE(xdotool({"mouseup", "1"}));
        ASSERT_TRUE(pumpUntil([&] { return overlay.selectedLines().size() == 1; }));
        view->repaint();
        const QImage shot = screenshot(QStringLiteral("window-strip-") + c.name);

        // Every bar's label is white text on the bar: some pixels of its text area are near white.
        TimelineRailView& rail = core().railView();
        ASSERT_EQ(rail.transcriptBars().size(), 2);
        for (const TimelineTranscriptBar& bar : rail.transcriptBars()) {
            const QRectF rect = TimelineRailGeometry::transcriptBarRect(bar, bar.labelWidth)
                                    .translated(rail.contentRect().topLeft())
                                    .intersected(QRectF(rail.rect()));
            const QRectF text(rect.left() + kTranscriptTextX, rect.top() + 6, rect.width() - kTranscriptLabelRoom, 14);
            int white = 0;
            for (int x = int(text.left()); x < int(text.right()); ++x)
                for (int y = int(text.top()); y < int(text.bottom()); ++y) {
                    const QColor pixel = shot.pixelColor(rail.mapToGlobal(QPoint(x, y)));
                    white += pixel.red() > 220 && pixel.green() > 220 && pixel.blue() > 220;
                }
            EXPECT_GT(white, 20) << bar.transcript.left(20).toStdString();
        }
        view->hide();
        view.reset();
    }
    QApplication::setPalette(original);
}
