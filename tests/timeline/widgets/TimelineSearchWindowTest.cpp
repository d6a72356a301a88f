// The timeline window's search as the user meets it: the results panel over a busy frame, the
// filter chips, the move between the idle bar and the results, and the window's title.
#include "engine/base/AppInfo.h"
#include "timeline/TimelineSearchAppFilterChip.h"
#include "timeline/TimelineSearchOverlay.h"
#include "timeline/TimelineSearchResultTile.h"
#include "timeline/TimelineSearchResultsCollection.h"
#include "timeline/TimelineSearchTextField.h"
#include "timeline/TimelineSource.h"
#include "timeline/TimelineView.h"
#include "timeline/model/TimelineCaches.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/Images.h"
#include "tests/support/ManualScheduler.h"
#include "tests/timeline/support/ResultTilePictures.h"

#include <QAnimationDriver>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace pastframe;
using pastframe::testing::ManualScheduler;
using pastframe::testing::pumpUntil;

namespace {

class FakeSource final : public TimelineSource {
public:
    QList<MemoryFrame> published;
    std::vector<FrameHandler> frameHandlers;
    std::vector<AudioHandler> audioHandlers;
    // The stored pictures, and those that cannot be read for now.
    QHash<QUuid, QByteArray> pictures;
    QSet<QUuid> unreadable;
    QHash<QUuid, int> pictureReads;

    QList<MemoryFrame> frames() const override { return published; }
    QList<PersistedAudioChunk> audioChunks() const override { return {}; }
    void loadFullImage(const QUuid& id, std::function<void(QByteArray)> done) override {
        ++pictureReads[id];
        const QByteArray bytes = unreadable.contains(id) ? QByteArray() : pictures.value(id);
        // Answered later, as the store's worker does.
        QMetaObject::invokeMethod(
            this, [done = std::move(done), bytes] { done(bytes); }, Qt::QueuedConnection);
    }
    void searchFrames(const QString&, qint64, FrameHandler handler) override { frameHandlers.push_back(handler); }
    void searchAudioTranscripts(const QString&, qint64, AudioHandler handler) override {
        audioHandlers.push_back(handler);
    }
    void answer(const QList<QUuid>& ids) {
        frameHandlers.back()(ids, std::nullopt);
        audioHandlers.back()({}, std::nullopt);
    }
};

MemoryFrame frame(double seconds, const QString& bundle, const QString& name) {
    MemoryFrame f;
    f.id = QUuid::createUuid();
    f.capturedAt = dateFromSecondsSince1970(1'700'000'000.0 + seconds);
    f.context.appBundleIdentifier = bundle;
    f.context.appName = name;
    f.text = QStringLiteral("harbour %1").arg(seconds);
    f.regions.append(OCRRegion{QUuid::createUuid(), f.text, QRectF(0.1, 0.5, 0.3, 0.05), 0.9});
    f.signature.value = QRandomGenerator::global()->generate64();
    f.pixelSize = QSizeF(1600, 1000);
    return f;
}

struct Window {
    FakeSource source;
    ManualScheduler scheduler;
    TimelineCaches caches;
    std::unique_ptr<TimelineView> view;

    explicit Window(QList<MemoryFrame> frames) {
        source.published = std::move(frames);
        view = std::make_unique<TimelineView>(source, caches, TimelineView::Options{{}, &scheduler, {}});
        view->resize(1400, 900);
        view->show();
        pumpUntil([this] { return !view->viewModel().isPreparingTimeline(); }, 10'000);
    }
    TimelineSearchOverlay& overlay() { return *view->overlay(); }
    void search(const QString& text, const QList<QUuid>& ids) {
        QTest::keyClicks(&overlay().textField(), text);
        scheduler.advance(0.25);
        source.answer(ids);
        QCoreApplication::processEvents();
    }
    QList<TimelineSearchAppFilterChip*> chips() { return overlay().findChildren<TimelineSearchAppFilterChip*>(); }
    TimelineSearchAppFilterChip* chip(const QString& title) {
        for (TimelineSearchAppFilterChip* c : chips())
            if (c->text() == title)
                return c;
        return nullptr;
    }
};

TEST(TimelineSearchWindow, TheWindowIsTitledWithTheProgramsNameAndTimeline) {
    Window w({frame(1, QStringLiteral("org.example.A"), QStringLiteral("A"))});
    EXPECT_EQ(w.view->windowTitle(), AppInfo::displayName() + QStringLiteral(" Timeline"));
    EXPECT_EQ(w.view->windowTitle(), QStringLiteral("Pastframe Timeline"));
}

TEST(TimelineSearchWindow, ChoosingAChipKeepsTheRowAndMarksTheChoice) {
    const MemoryFrame a1 = frame(1, QStringLiteral("org.example.A"), QStringLiteral("Atlas"));
    const MemoryFrame a2 = frame(2, QStringLiteral("org.example.A"), QStringLiteral("Atlas"));
    const MemoryFrame b = frame(3, QStringLiteral("org.example.B"), QStringLiteral("Beacon"));
    Window w({b, a2, a1});
    w.search(QStringLiteral("harbour"), {b.id, a2.id, a1.id});
    ASSERT_EQ(w.overlay().chipTitles(), (QList<QString>{"All Results", "Atlas", "Beacon"}));
    auto* row = w.overlay().findChild<QScrollArea*>(QStringLiteral("timelineChips"));
    ASSERT_NE(row, nullptr);
    const QRect rowBefore = row->geometry();
    ASSERT_GE(rowBefore.height(), w.chip("Beacon")->sizeHint().height());

    const auto chosen = [&w] {
        QStringList titles;
        for (TimelineSearchAppFilterChip* chip : w.chips())
            if (chip->isSelectedChip())
                titles << chip->text();
        return titles;
    };
    const auto click = [&w](const QString& title) {
        TimelineSearchAppFilterChip* chip = w.chip(title);
        ASSERT_NE(chip, nullptr) << title.toStdString();
        ASSERT_TRUE(chip->isVisible()) << title.toStdString();
        QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
        QCoreApplication::processEvents();
    };
    EXPECT_EQ(chosen(), QStringList{"All Results"});

    struct Step {
        QString chip;
        qsizetype results;
    };
    for (const Step& step : {Step{"Beacon", 1}, Step{"Beacon", 1}, Step{"Atlas", 2}, Step{"All Results", 3}}) {
        click(step.chip);
        SCOPED_TRACE(step.chip.toStdString());
        EXPECT_EQ(w.overlay().grid().count(), step.results);
        EXPECT_EQ(row->geometry(), rowBefore) << "the row stays as it was";
        EXPECT_EQ(w.overlay().chipTitles(), (QList<QString>{"All Results", "Atlas", "Beacon"}));
        EXPECT_EQ(chosen(), QStringList{step.chip});
        for (TimelineSearchAppFilterChip* chip : w.chips())
            EXPECT_TRUE(chip->isVisible() && chip->height() >= chip->sizeHint().height()) << chip->text().toStdString();
    }
}

// A window just wider than three columns shows two once the grid's scroll bar takes its width:
// Down moves to the tile drawn under the focused one, not one column further.
TEST(TimelineSearchWindow, DownAndUpMoveThroughTheColumnsAsDrawn) {
    QList<MemoryFrame> frames;
    QList<QUuid> ids;
    for (int i = 0; i < 12; ++i) {
        frames.append(frame(12 - i, QStringLiteral("org.example.A"), QStringLiteral("Atlas")));
        ids.append(frames.last().id);
    }
    Window w(frames);
    // The window covers its screen, the offscreen one narrower than any of these widths: its
    // smallest size sets its width.
    const auto setWindowWidth = [&](int width) {
        w.view->setMinimumSize(width, 900);
        QCoreApplication::processEvents();
        ASSERT_TRUE(pumpUntil([&] { return w.view->width() == width; })) << w.view->width();
    };
    const int threeColumns = 68 - 18 + 3 * 378;
    setWindowWidth(threeColumns + 4);
    w.search(QStringLiteral("harbour"), ids);
    TimelineSearchResultsCollection& grid = w.overlay().grid();
    ASSERT_TRUE(pumpUntil([&] { return grid.verticalScrollBar()->isVisible(); }));
    ASSERT_LT(grid.viewport()->width(), threeColumns) << "the scroll bar narrows the grid below three columns";
    const auto tileOf = [&](const QUuid& id) { return grid.tileRect(TimelineSearchResultID::frame(id)); };
    ASSERT_EQ(tileOf(ids[2]).left(), tileOf(ids[0]).left()) << "the grid draws two columns";

    const auto press = [&](Qt::Key key) {
        QTest::keyClick(&w.overlay().textField(), key);
        QCoreApplication::processEvents();
        return w.view->viewModel().keyboardFocusedResultID();
    };
    EXPECT_EQ(press(Qt::Key_Down), TimelineSearchResultID::frame(ids[0]));
    EXPECT_EQ(press(Qt::Key_Down), TimelineSearchResultID::frame(ids[2])) << "the tile drawn under the first";
    EXPECT_EQ(press(Qt::Key_Right), TimelineSearchResultID::frame(ids[3]));
    EXPECT_EQ(press(Qt::Key_Up), TimelineSearchResultID::frame(ids[1]));
    EXPECT_EQ(press(Qt::Key_Up), std::nullopt) << "up from the first row leaves the grid";

    // Wide enough for three columns beside the scroll bar: three it is.
    setWindowWidth(threeColumns + 40);
    ASSERT_TRUE(pumpUntil([&] { return tileOf(ids[3]).left() == tileOf(ids[0]).left(); }));
    EXPECT_EQ(press(Qt::Key_Down), TimelineSearchResultID::frame(ids[0]));
    EXPECT_EQ(press(Qt::Key_Down), TimelineSearchResultID::frame(ids[3]));
}

// How far the rectangle's pixels stray from a colour at most: the sum of the channel differences.
int largestDifference(const QImage& image, const QRect& area, QRgb from) {
    int largest = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            largest = std::max(largest, std::abs(qRed(p) - qRed(from)) + std::abs(qGreen(p) - qGreen(from)) +
                                            std::abs(qBlue(p) - qBlue(from)));
        }
    return largest;
}

TEST(TimelineSearchWindow, TheAllResultsChipShowsItsGridSymbol) {
    const MemoryFrame a = frame(1, QStringLiteral("org.example.A"), QStringLiteral("Atlas"));
    const MemoryFrame b = frame(2, QStringLiteral("org.example.B"), QStringLiteral("Beacon"));
    Window w({b, a});
    w.search(QStringLiteral("harbour"), {b.id, a.id});
    for (const bool chosen : {true, false}) {
        if (!chosen)
            QTest::mouseClick(w.chip("Beacon"), Qt::LeftButton);
        TimelineSearchAppFilterChip* all = w.chip("All Results");
        ASSERT_NE(all, nullptr);
        const QImage picture = all->grab().toImage();
        const double scale = picture.devicePixelRatio();
        // The symbol's slot, left of the title, against the capsule's fill beside it.
        const QRect slot(QPoint(int(14 * scale), int((all->height() / 2 - 5) * scale)),
                         QSize(int(10 * scale), int(10 * scale)));
        const QRgb fill = picture.pixel(int(6 * scale), int(all->height() / 2 * scale));
        EXPECT_GT(largestDifference(picture, slot, fill), 150) << (chosen ? "chosen" : "not chosen");
    }
}

TEST(TimelineSearchWindow, ATileWhosePictureCameBackEmptyIsAskedAgainWhenItIsShownAgain) {
    QList<MemoryFrame> frames;
    QHash<QUuid, QColor> colours;
    for (int i = 0; i < 36; ++i) {
        MemoryFrame f = frame(36 - i, QStringLiteral("org.example.A"), QStringLiteral("Atlas"));
        colours.insert(f.id, QColor::fromHsv(i * 10, 210, 200));
        frames.append(f);
    }
    Window w(frames);
    for (const MemoryFrame& f : frames)
        w.source.pictures.insert(
            f.id, pastframe::testing::jpegBytes(pastframe::testing::solidImage(160, 100, colours.value(f.id)), 90));
    const QUuid newest = frames.first().id;
    w.source.unreadable.insert(newest); // the store is busy or the file damaged, for now
    QList<QUuid> ids;
    for (const MemoryFrame& f : frames)
        ids.append(f.id);
    w.search(QStringLiteral("harbour"), ids);
    TimelineSearchResultsCollection& grid = w.overlay().grid();
    ASSERT_EQ(grid.count(), 36);
    ASSERT_FALSE(pastframe::testing::tilesInView(grid, {newest}).isEmpty());

    QStringList missing;
    ASSERT_TRUE(pumpUntil([&] {
        missing = pastframe::testing::tilesWithoutTheirPicture(grid, ids, colours);
        return missing.size() == 1 && missing.first().startsWith(newest.toString(QUuid::WithoutBraces).left(8));
    })) << missing.join("; ").toStdString();
    const int readsWhileShown = w.source.pictureReads.value(newest);
    for (int i = 0; i < 20; ++i) {
        grid.viewport()->repaint();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(w.source.pictureReads.value(newest), readsWhileShown)
        << "an empty answer is not asked again while the tile stays in view";

    w.source.unreadable.clear();
    QScrollBar* bar = grid.verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    ASSERT_TRUE(pastframe::testing::tilesInView(grid, {newest}).isEmpty());
    bar->setValue(0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(pumpUntil([&] {
        missing = pastframe::testing::tilesWithoutTheirPicture(grid, ids, colours);
        return missing.isEmpty();
    })) << missing.join("; ").toStdString();
    EXPECT_GT(w.source.pictureReads.value(newest), readsWhileShown);
}

// Qt's animations, moved by the test: each step advances the clock they all read.
class SteppedAnimationDriver final : public QAnimationDriver {
public:
    SteppedAnimationDriver() { install(); }
    ~SteppedAnimationDriver() override { uninstall(); }
    qint64 elapsed() const override { return m_elapsedMs; }
    void step(int ms) {
        // Animations started since the last step join the clock first, at a tick of no time.
        QCoreApplication::processEvents();
        advanceAnimation();
        QCoreApplication::processEvents();
        m_elapsedMs += ms;
        advanceAnimation();
        QCoreApplication::processEvents();
    }

protected:
    // The animation system counts from the moment it starts the driver.
    void start() override {
        m_elapsedMs = 0;
        QAnimationDriver::start();
    }

private:
    qint64 m_elapsedMs = 0;
};

TEST(TimelineSearchWindow, TheBarEasesBetweenTheMiddleAndTheTopIn160Milliseconds) {
    SteppedAnimationDriver clock;
    const MemoryFrame a = frame(1, QStringLiteral("org.example.A"), QStringLiteral("Atlas"));
    Window w({a});
    auto* bar = w.overlay().findChild<QWidget*>(QStringLiteral("timelineSearchBar"));
    ASSERT_NE(bar, nullptr);
    const auto barTop = [&] { return double(bar->mapTo(w.view.get(), QPoint(0, 0)).y()); };
    const double middle = barTop();
    const double top = (TimelineSearchOverlay::kTopBand - bar->height()) / 2.0;
    ASSERT_GT(middle - top, 200) << "the idle bar sits in the middle of the window";
    // How far along the way from `from` to `to` the bar is, 0 to 1.
    const auto along = [&](double from, double to) { return (barTop() - from) / (to - from); };

    w.search(QStringLiteral("harbour"), {a.id});
    EXPECT_TRUE(w.overlay().isShowingResults());
    EXPECT_NEAR(along(middle, top), 0, 0.01) << "the move starts where the bar was";
    EXPECT_EQ(w.overlay().geometry(), w.view->rect()) << "the overlay covers the window while the bar moves";
    clock.step(40);
    const double quarter = along(middle, top);
    clock.step(40);
    const double half = along(middle, top);
    // Eased out: fast at first, slow at the end (the curve through (0.58, 1) is at 0.69 halfway).
    EXPECT_GT(quarter, 0.3);
    EXPECT_LT(quarter, half);
    EXPECT_NEAR(half, 0.69, 0.08);
    EXPECT_TRUE(w.overlay().isMoving());
    clock.step(80);
    EXPECT_FALSE(w.overlay().isMoving());
    EXPECT_DOUBLE_EQ(barTop(), top);

    // Choosing a result hides the panel: the bar goes back the same way.
    QTest::keyClick(&w.overlay().textField(), Qt::Key_Return);
    ASSERT_FALSE(w.overlay().isShowingResults());
    EXPECT_NEAR(along(top, middle), 0, 0.01);
    clock.step(80);
    EXPECT_NEAR(along(top, middle), 0.69, 0.08);
    clock.step(80);
    EXPECT_FALSE(w.overlay().isMoving());
    EXPECT_NEAR(barTop(), middle, 1.0);
    EXPECT_LT(w.overlay().height(), 300) << "back to the bar alone: the strip takes the pointer again";
}

// A frame full of text: black and white stripes as dense as lines of a terminal.
QImage busyScreen() {
    QImage image(1600, 1000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, ((y / 6) % 2 == 0 && (x / 9) % 3 != 2) ? qRgb(250, 250, 250) : qRgb(8, 8, 8));
    return image;
}

// The sharpest step in brightness between neighbouring pixels of a rectangle: the edges of letters
// show as steps, a shadow's soft shading does not.
int sharpestEdge(const QImage& image, const QRect& area) {
    int sharpest = 0;
    for (int y = area.top(); y < area.bottom(); ++y)
        for (int x = area.left(); x < area.right(); ++x) {
            const int here = qGray(image.pixel(x, y));
            sharpest = std::max({sharpest, std::abs(here - qGray(image.pixel(x + 1, y))),
                                 std::abs(here - qGray(image.pixel(x, y + 1)))});
        }
    return sharpest;
}

TEST(TimelineSearchWindow, NoFrameTextShowsThroughTheResultsPanel) {
    SteppedAnimationDriver clock;
    MemoryFrame busy = frame(2, QStringLiteral("org.example.A"), QStringLiteral("Atlas"));
    busy.image = busyScreen();
    const MemoryFrame bare = frame(1, QStringLiteral("org.example.B"), QStringLiteral("Beacon")); // no picture
    Window w({busy, bare});
    // The strip shows the busy frame once its picture is decoded.
    QImage idle;
    ASSERT_TRUE(pumpUntil([&] {
        QCoreApplication::processEvents();
        idle = w.view->grab().toImage();
        return sharpestEdge(idle, QRect(QPoint(20, 200) * idle.devicePixelRatio(), QSize(60, 60))) > 150;
    })) << "the busy frame is on screen before the search";

    w.search(QStringLiteral("harbour"), {busy.id, bare.id});
    clock.step(TimelineSearchOverlay::kTransitionMs);
    ASSERT_FALSE(w.overlay().isMoving());
    const QImage screen = w.view->grab().toImage();
    const double scale = screen.devicePixelRatio();
    const auto inWindow = [&w](const QWidget* widget, const QRect& r) {
        return QRect(widget->mapTo(w.view.get(), r.topLeft()), r.size());
    };
    const QWidget* bar = w.overlay().findChild<QWidget*>(QStringLiteral("timelineSearchBar"));
    const QWidget* chips = w.overlay().findChild<QWidget*>(QStringLiteral("timelineChips"));
    const QRect tile =
        inWindow(&w.overlay().grid(), w.overlay().grid().tileRect(TimelineSearchResultID::frame(bare.id)));
    const QRect picture = TimelineSearchResultTile::imageRect(QRectF(tile)).toAlignedRect();
    const int barBottom = inWindow(bar, bar->rect()).bottom();
    const int chipsTop = inWindow(chips, chips->rect()).top();
    struct Place {
        const char* name;
        QRect area;
    };
    const std::vector<Place> places{
        {"between the bar and the chips", QRect(20, barBottom + 8, 300, chipsTop - barBottom - 16)},
        {"below the tiles", QRect(20, tile.bottom() + 20, w.view->width() - 40, 120)},
        {"inside an empty tile's picture box",
         QRect(picture.topLeft() + QPoint(10, 10), QSize(picture.width() / 3, picture.height() / 4))},
    };
    for (const Place& place : places) {
        const QRect pixels((QPointF(place.area.topLeft()) * scale).toPoint(),
                           (QSizeF(place.area.size()) * scale).toSize());
        // Any step of more than a few levels can be read; the busy frame steps by far more.
        ASSERT_GT(sharpestEdge(idle, pixels), 60) << place.name << ": the frame's text lies there";
        EXPECT_LE(sharpestEdge(screen, pixels), 3) << place.name;
    }
}

} // namespace
