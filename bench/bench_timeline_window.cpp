// Times the timeline window over a large store, on a real display (run it inside
// scripts/test-session.sh):
//   open:       the window shown (the hot key's effect) until its first frame is painted;
//   first tile: the end of the typing pause until the first result tile is painted.
// The store is the one bench_search makes; make it once with
//   bench_search --store DIR --frames 100000 --chunks 30000 --queries 1 --budget 1
// then run bench_timeline_window --store DIR. The window gets what the engine publishes: the
// newest 5000 frames, each given a drawn picture, since that store keeps no thumbnails, and a day
// of transcribed speech from both sources ending at the newest frame (17,000 chunks,
// bench/TranscriptDay.h).

#include "bench/TranscriptDay.h"
#include "storage/SQLiteFrameStore.h"
#include "tests/storage/FixedKeyStore.h"
#include "timeline/TimelineSearchOverlay.h"
#include "timeline/TimelineSearchResultsCollection.h"
#include "timeline/TimelineSource.h"
#include "timeline/TimelineView.h"
#include "timeline/core/TimelineCoreView.h"
#include "timeline/core/TimelineHorizontalScroller.h"
#include "timeline/core/TimelinePreviewView.h"
#include "timeline/model/TimelineCaches.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QPointer>
#include <QtConcurrent>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace pastframe;

namespace {

constexpr int kPublished = 5000;

// The engine's side, over the store: searches run on a worker and answer on the GUI thread.
class StoreSource final : public TimelineSource {
public:
    StoreSource(SQLiteFrameStore& store, QList<MemoryFrame> frames, QList<PersistedAudioChunk> chunks)
        : m_store(store), m_frames(std::move(frames)), m_chunks(std::move(chunks)) {}
    QList<MemoryFrame> frames() const override { return m_frames; }
    QList<PersistedAudioChunk> audioChunks() const override { return m_chunks; }
    void loadFullImage(const QUuid& id, std::function<void(QByteArray)> done) override {
        for (const MemoryFrame& frame : m_frames)
            if (frame.id == id) {
                done(frame.thumbnailJPEG);
                return;
            }
        done({});
    }
    void searchFrames(const QString& query, qint64 limit, FrameHandler handler) override {
        QtConcurrent::run([this, query, limit] {
            return m_store.searchFrames(query, limit);
        }).then(this, [handler](const QList<QUuid>& ids) { handler(ids, std::nullopt); });
    }
    void searchAudioTranscripts(const QString& query, qint64 limit, AudioHandler handler) override {
        QtConcurrent::run([this, query, limit] {
            return m_store.searchAudioChunks(query, limit);
        }).then(this, [handler](const QList<PersistedAudioChunk>& chunks) { handler(chunks, std::nullopt); });
    }

private:
    SQLiteFrameStore& m_store;
    QList<MemoryFrame> m_frames;
    QList<PersistedAudioChunk> m_chunks;
};

// A screen-like picture with the frame's first words, so that tiles and highlights have
// something to show.
QByteArray drawnPicture(const MemoryFrame& frame) {
    QImage image(960, 540, QImage::Format_RGB32);
    image.fill(QColor(245, 245, 240));
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPixelSize(22);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(30, 30, 900, 480), Qt::TextWordWrap, frame.text.left(600));
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 70);
    return jpeg;
}

// Records the moment the first paint of a widget (or of any of its children) is done.
class PaintWatch final : public QObject {
public:
    bool armed = false;
    qint64 paintedAt = -1;
    QElapsedTimer* clock = nullptr;
    QPointer<QWidget> root;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (armed && event->type() == QEvent::Paint && root) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && (widget == root || root->isAncestorOf(widget))) {
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        if (armed && paintedAt < 0)
                            paintedAt = clock->nsecsElapsed();
                    },
                    Qt::QueuedConnection); // after the paint itself
            }
        }
        return false;
    }
};

void waitFor(const std::function<bool()>& done, int limitMs = 20'000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void report(const char* name, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("%-40s no samples\n", name);
        return;
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p95 = ms[std::min(ms.size() - 1, size_t(std::ceil(ms.size() * 0.95)) - 1)];
    std::printf("%-40s median %7.1f ms   p95 %7.1f ms   (%zu runs)\n", name, median, p95, ms.size());
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.tovermil.Pastframe.*.debug=false\n"
                                                    "com.tovermil.Pastframe.*.info=false"));
    QString folder;
    int runs = 20;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--store"))
            folder = arguments[++i];
        else if (arguments[i] == QStringLiteral("--runs"))
            runs = arguments[++i].toInt();
    }
    if (folder.isEmpty() || !QFile::exists(folder + QStringLiteral("/Memory/index.db"))) {
        std::fprintf(stderr, "usage: bench_timeline_window --store DIR [--runs N] [--no-transcripts]\n"
                             "make DIR first: bench_search --store DIR --frames 100000 --chunks 30000 "
                             "--queries 1 --budget 1\n");
        return 2;
    }
    auto keys = std::make_shared<testing::FixedKeyStore>();
    SQLiteFrameStoreOptions options;
    options.rootPath = folder + QStringLiteral("/Memory");
    SQLiteFrameStore store(keys, options);
    QList<MemoryFrame> frames = store.recentFrames(kPublished);
    std::printf("store: %s; published frames: %lld\n", qPrintable(folder), qlonglong(frames.size()));
    {
        QList<QFuture<QByteArray>> pictures;
        for (const MemoryFrame& frame : frames)
            pictures << QtConcurrent::run([frame] { return drawnPicture(frame); });
        for (qsizetype i = 0; i < frames.size(); ++i) {
            frames[i].thumbnailJPEG = pictures[i].result();
            frames[i].pixelSize = QSizeF(960, 540);
        }
    }

    Date newest = frames.first().capturedAt;
    for (const MemoryFrame& frame : frames)
        newest = std::max(newest, frame.capturedAt);
    const QList<PersistedAudioChunk> chunks = app.arguments().contains(QStringLiteral("--no-transcripts"))
                                                  ? QList<PersistedAudioChunk>()
                                                  : bench::transcriptDay(addingSeconds(newest, -86'400));
    std::printf("audio: %lld transcribed chunks over the day before the newest frame\n", qlonglong(chunks.size()));
    StoreSource source(store, frames, chunks);
    TimelineCaches caches;
    TimelineView view(source, caches, {});
    QElapsedTimer clock;
    clock.start();
    PaintWatch watch;
    watch.clock = &clock;
    app.installEventFilter(&watch);

    // Opening: from show() until the strip's first frame is painted, and until the newest frame's
    // own picture is (not the black of an empty preview).
    std::vector<double> openMs;
    std::vector<double> pictureMs;
    const auto showsPicture = [&] {
        auto* strip = static_cast<TimelineHorizontalScroller*>(view.strip());
        return strip && !strip->coreView().previewView().displayedImage().isNull();
    };
    for (int i = 0; i < runs; ++i) {
        watch.root = &view;
        watch.paintedAt = -1;
        const qint64 start = clock.nsecsElapsed();
        watch.armed = true;
        view.show();
        waitFor(
            [&] { return watch.paintedAt >= 0 && view.strip() != nullptr && !view.viewModel().isPreparingTimeline(); });
        // The strip's own first paint: wait for one after it exists.
        watch.paintedAt = -1;
        waitFor([&] { return watch.paintedAt >= 0; }, 2000);
        if (watch.paintedAt >= 0)
            openMs.push_back((watch.paintedAt - start) / 1e6);
        if (!showsPicture()) {
            waitFor(showsPicture, 10'000);
            watch.paintedAt = -1;
            waitFor([&] { return watch.paintedAt >= 0; }, 2000);
        }
        if (showsPicture() && watch.paintedAt >= 0)
            pictureMs.push_back((watch.paintedAt - start) / 1e6);
        watch.armed = false;
        view.hide();
        waitFor([] { return false; }, 100);
    }

    // First tile: a word per run; from the end of the pause until the grid has painted a tile.
    const QStringList words{QStringLiteral("invoice"),  QStringLiteral("meeting"), QStringLiteral("budget"),
                            QStringLiteral("report"),   QStringLiteral("project"), QStringLiteral("customer"),
                            QStringLiteral("calendar"), QStringLiteral("payment"), QStringLiteral("release"),
                            QStringLiteral("summary")};
    view.show();
    waitFor([&] { return view.strip() != nullptr; });
    std::vector<double> tileMs;
    for (int i = 0; i < runs; ++i) {
        view.viewModel().clearSearch();
        waitFor([] { return false; }, 50);
        const QString word = words[i % words.size()];
        bool applied = false;
        auto connection =
            QObject::connect(&view.viewModel(), &TimelineViewModel::searchResultsApplied, [&] { applied = true; });
        watch.root = &view.overlay()->grid();
        watch.paintedAt = -1;
        const qint64 typed = clock.nsecsElapsed();
        view.viewModel().setQuery(word);
        watch.armed = true;
        waitFor([&] { return applied && (view.overlay()->grid().count() == 0 || watch.paintedAt >= 0); });
        QObject::disconnect(connection);
        watch.armed = false;
        if (applied && view.overlay()->grid().count() > 0 && watch.paintedAt >= 0)
            tileMs.push_back((watch.paintedAt - typed) / 1e6 - TimelineViewModel::kSearchPauseMs);
        else
            std::printf("  \"%s\": no tile (%lld results)\n", qPrintable(word),
                        qlonglong(view.overlay()->grid().count()));
    }
    report("open: show to first painted frame", openMs);
    report("open: show to the newest frame's picture", pictureMs);
    report("first tile: pause end to painted tile", tileMs);
    std::printf("goals: open < 300 ms, first tile < 150 ms after the pause\n");
    return 0;
}
