// Scrubbing the timeline strip through a real encrypted history, one frame per step, as a user
// dragging the rail does. The history: 5,000 frames in a SQLCipher store with sealed 1440x900
// JPEG thumbnails (rows inserted directly, as bench_store does for its search figures), loaded
// with recentFrames() (which, like the engine's start-up load, carries no pictures; the newest
// 1,000 get the engine's published 640 px preview, as frames captured during the run have), one
// every 17.28 s so that they cover a day, plus a day of transcribed speech from both sources
// (17,000 chunks, bench/TranscriptDay.h). The strip (TimelineCoreView, 1440x900) steps from the newest to the
// oldest frame; after each step the event loop runs for the rest of a 16 ms frame, so decoded
// pictures and full stored pictures (read from the store on a worker, as OstrelModel does) arrive
// as they would. Figures:
//   - GUI-thread time per step: the step itself (input handling + painting what changed) plus every event
//     handled before the next step (decode results, full pictures and their repaints);
//     median, p95 and max over all steps;
//   - pictures decoded on the GUI thread while scrubbing (must be 0; the strip's first picture is
//     decoded there on purpose, so it shows at once);
//   - the image cache's largest resident size against its 256 MiB bound, and the process's
//     resident memory growth;
//   - the transcript bars of that day built on one thread (makeTimelineTranscriptBars with the
//     program's word-width cache, first empty, then filled as a reopened window has it), and of its
//     first hour; and how long the strip takes from being handed the chunks to showing the bars.
//   bench_timeline_scrub [frames, default 5000]
//   bench_timeline_scrub --bars-only      (the transcript bar figures alone)
#include "bench/TranscriptDay.h"
#include "storage/AEAD.h"
#include "storage/EncryptionKeyStore.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/StoreEncoding.h"
#include "storage/ThumbnailCodec.h"
#include "tests/storage/FakeSecretItemStore.h"
#include "tests/support/FakeApplicationLocator.h"
#include "tests/support/Images.h"
#include "timeline/core/TimelineCoreView.h"
#include "timeline/core/TimelinePreviewView.h"
#include "timeline/core/TimelineRailView.h"
#include "timeline/core/TimelineTranscriptBars.h"
#include "timeline/model/TimelineAppVisualCache.h"
#include "timeline/model/TimelineSearchPayloadCache.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

using namespace pastframe;
using pastframe::testing::jpegBytes;

namespace {

constexpr double kFrameSpacing = 86'400.0 / 5'000; // 5,000 frames over a day

const char* const kApps[] = {"firefox", "org.gnome.Terminal", "code", "thunderbird", "libreoffice-writer", "slack"};

QImage screenImage(int variant) {
    QImage image(1440, 900, QImage::Format_RGB32);
    image.fill(QColor(245, 245, 242));
    QPainter painter(&image);
    painter.fillRect(0, 0, 1440, 36, QColor(40 + variant * 20, 60, 90));
    painter.fillRect(0, 36, 240, 864, QColor(225, 228, 232));
    painter.setPen(Qt::black);
    for (int line = 0; line < 38; ++line)
        painter.drawText(270, 70 + line * 22,
                         QStringLiteral("Variant %1, line %2: quarterly figures, meeting notes, a ticket and a link")
                             .arg(variant)
                             .arg(line));
    painter.fillRect(1000, 200 + variant * 40, 300, 180, QColor(200, 80 + variant * 10, 60));
    return image;
}

// What the engine publishes for a stored frame: its thumbnail reduced to 640 px at quality 60.
QByteArray publishedPreview(const QByteArray& thumbnail) {
    QBuffer buffer;
    buffer.setData(thumbnail);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "JPEG");
    reader.setScaledSize(reader.size().scaled(640, 640, Qt::KeepAspectRatio));
    return jpegBytes(reader.read(), 60);
}

// Builds the bars of the day's chunks over the frames as the strip does (the word widths first
// unknown, then known), and of its first hour; prints the figures.
void measureTranscriptBars(const QList<MemoryFrame>& frames, const QList<PersistedAudioChunk>& chunks) {
    const auto build = [&](const QList<PersistedAudioChunk>& some, TimelineLabelWidths& widths, qsizetype* count) {
        QElapsedTimer timer;
        timer.start();
        const QList<TimelineTranscriptBar> bars = makeTimelineTranscriptBars(frames, some, widths);
        const double ms = timer.nsecsElapsed() / 1e6;
        qsizetype longest = 0;
        for (const TimelineTranscriptBar& bar : bars)
            longest = std::max(longest, bar.transcript.size());
        if (count)
            *count = bars.size();
        std::printf("  %lld chunks: %lld bars, longest label %lld characters\n", qlonglong(some.size()),
                    qlonglong(bars.size()), qlonglong(longest));
        return ms;
    };
    QList<PersistedAudioChunk> hour;
    for (const PersistedAudioChunk& chunk : chunks)
        if (secondsSince1970(chunk.capturedAt) < secondsSince1970(chunks.first().capturedAt) + 3600)
            hour.append(chunk);
    TimelineLabelWidths hourWidths;
    const double hourMs = build(hour, hourWidths, nullptr);
    TimelineLabelWidths widths;
    qsizetype barCount = 0;
    const double cold = build(chunks, widths, &barCount);
    const double warm = build(chunks, widths, nullptr);
    std::printf("transcript bars: an hour (%lld chunks) %.1f ms; a day (%lld chunks, %lld words known after) %.1f ms "
                "first, %.1f ms with the words known\n",
                qlonglong(hour.size()), hourMs, qlonglong(chunks.size()), qlonglong(widths.cachedWordCount()), cold,
                warm);
    std::printf("= transcript bars a day | %.1f | ms (%lld chunks, two sources, first build)\n", cold,
                qlonglong(chunks.size()));
    std::printf("= transcript bars an hour | %.1f | ms (%lld chunks, two sources)\n", hourMs, qlonglong(hour.size()));
    std::printf("= transcript bars a day, words known | %.1f | ms (as the program builds them: it learns the words "
                "while the timeline is closed)\n",
                warm);
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(
        QStringLiteral("com.tovermil.Pastframe.*.debug=false\ncom.tovermil.Pastframe.*.info=false"));
    const QStringList arguments = app.arguments();
    if (arguments.contains(QStringLiteral("--bars-only"))) {
        // The bar figures alone, over frames made in memory: quick to repeat and to profile.
        QList<MemoryFrame> frames;
        for (int i = 0; i < 5000; ++i) {
            MemoryFrame frame;
            frame.id = QUuid::createUuid();
            frame.capturedAt = dateFromSecondsSince1970(1'700'000'000.0 + i * kFrameSpacing);
            frames.append(frame);
        }
        measureTranscriptBars(frames, bench::transcriptDay(frames.first().capturedAt));
        return 0;
    }
    const int frameCount = argc > 1 ? std::max(2, std::atoi(argv[1])) : 5000;

    // The store.
    QTemporaryDir folder;
    auto items = std::make_shared<testing::FakeSecretItemStore>();
    auto keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("bench"));
    SQLiteFrameStoreOptions options;
    options.rootPath = folder.filePath(QStringLiteral("Memory"));
    auto store = std::make_shared<SQLiteFrameStore>(keys, options);
    const QByteArray databaseKey = keys->loadOrCreateDatabaseKey();
    const EncryptionKeyRecord sealing = keys->loadOrCreateSealingKey();
    std::vector<QByteArray> thumbnails;
    for (int variant = 0; variant < 8; ++variant)
        thumbnails.push_back(ThumbnailCodec::encodeJPEG(screenImage(variant), ThumbnailCodec::kLargestSide,
                                                        ThumbnailCodec::kThumbnailQuality));
    {
        SQLiteDatabase database(options.rootPath + QStringLiteral("/index.db"), databaseKey);
        database.inImmediateTransaction([&] {
            SQLiteStatement insert = database.prepare(
                QStringLiteral("INSERT INTO frames (id, captured_at, text, signature, display_name, pixel_width, "
                               "pixel_height, app_bundle_id, app_name) VALUES (?, ?, 'text', 0, 'Display', 1440, 900, "
                               "?, ?);"));
            for (int i = 0; i < frameCount; ++i) {
                const QUuid id = QUuid::createUuid();
                // Runs of 1 to 12 frames per application.
                const QString appID = QString::fromLatin1(kApps[(i / (1 + (i * 7) % 12)) % 6]);
                insert.reset();
                insert.bindText(1, StoreEncoding::uuidText(id));
                insert.bindDouble(2, 1'700'000'000.0 + i * kFrameSpacing);
                insert.bindText(3, appID);
                insert.bindText(4, appID);
                insert.step();
                QFile file(options.rootPath + QStringLiteral("/Thumbnails/") + StoreEncoding::uuidText(id) +
                           QStringLiteral(".enc"));
                file.open(QIODevice::WriteOnly);
                file.write(AEAD::encodeFile(
                    AEAD::seal(thumbnails[size_t(i % 8)], sealing.key, AEAD::thumbnailAssociatedData(id))));
            }
        });
    }
    store = std::make_shared<SQLiteFrameStore>(keys, options);
    QList<MemoryFrame> frames = store->recentFrames(frameCount);
    std::sort(frames.begin(), frames.end(), [](const auto& a, const auto& b) { return a.capturedAt < b.capturedAt; });
    // The newest 1,000 stand for frames captured during this run, which the engine publishes with
    // their 640 px preview; the older ones come from the store without pictures.
    const qsizetype firstWithPreview = std::max<qsizetype>(0, frames.size() - 1000);
    QtConcurrent::blockingMap(frames.begin() + firstWithPreview, frames.end(), [&](MemoryFrame& frame) {
        frame.thumbnailJPEG = publishedPreview(*store->thumbnailJPEG(frame.id));
    });
    const QList<PersistedAudioChunk> chunks = bench::transcriptDay(frames.first().capturedAt);
    measureTranscriptBars(frames, chunks);
    std::printf("history: %lld frames loaded from the encrypted store, %lld audio chunks\n", qlonglong(frames.size()),
                qlonglong(chunks.size()));

    // The strip, with decoders that count what runs on the GUI thread.
    auto guiDecodes = std::make_shared<std::atomic<int>>(0);
    auto allDecodes = std::make_shared<std::atomic<int>>(0);
    const TimelineImageCache::Decoder decoder = [guiDecodes, allDecodes, gui = app.thread()](const MemoryFrame& f) {
        ++*allDecodes;
        if (QThread::currentThread() == gui)
            ++*guiDecodes;
        return TimelineImageCache::decodeFrameImage(f);
    };
    TimelineImageCache imageCache(TimelineImageCache::Options{TimelineImageCache::kByteLimit, decoder, 0});
    TimelineAppVisualCache visuals({std::make_shared<testing::FakeApplicationLocator>(), std::nullopt});
    TimelineSearchPayloadCache payloads;
    QThreadPool storeWorker;
    storeWorker.setMaxThreadCount(1);
    std::atomic<int> fullLoads = 0;
    TimelineStripServices services;
    services.visuals = &visuals;
    services.imageCache = &imageCache;
    services.payloadCache = &payloads;
    services.decoder = decoder;
    services.fullImageLoader = [&](const QUuid& id, std::function<void(QByteArray)> done) {
        ++fullLoads;
        storeWorker.start([&app, store, id, done = std::move(done)] {
            QByteArray jpeg = store->thumbnailJPEG(id).value_or(QByteArray());
            QMetaObject::invokeMethod(
                &app, [done, jpeg] { done(jpeg); }, Qt::QueuedConnection);
        });
    };
    TimelineCoreView core(services);
    core.resize(1440, 900);
    core.show();
    const long rssBefore = residentKiB();
    core.setFrames(frames);
    QElapsedTimer barsShown;
    barsShown.start();
    core.setAudioChunks(chunks, std::nullopt);
    const double handOverMs = barsShown.nsecsElapsed() / 1e6;
    while (core.isBuildingTranscriptBars())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("strip: bars on the rail %.1f ms after the chunks were handed over (the GUI thread spent %.2f ms "
                "handing them over); %lld bars\n",
                barsShown.nsecsElapsed() / 1e6, handOverMs, qlonglong(core.railView().transcriptBars().size()));
    core.previewView().setHighlightQuery(QStringLiteral("quarterly"));
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents();

    // The strip's first picture is fitted on the GUI thread on purpose (nothing else is on screen
    // yet); from then on no picture may be.
    const int openingGuiDecodes = guiDecodes->exchange(0);
    std::vector<double> stepMs;
    std::vector<double> stepOnlyMs;
    qint64 peakCacheBytes = 0;
    QElapsedTimer frameClock;
    QElapsedTimer busy;
    for (qsizetype step = frames.size() - 1; step > 0; --step) {
        frameClock.start();
        busy.start();
        core.scrollBy(96);                 // one frame older, as a 96 px drag
        QCoreApplication::processEvents(); // paints what the step changed
        const double own = busy.nsecsElapsed() / 1e6;
        double events = 0;
        // The rest of a 16 ms display frame: whatever arrives is GUI-thread work of this step.
        while (frameClock.elapsed() < 16) {
            busy.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            events += busy.nsecsElapsed() / 1e6;
            QThread::usleep(200);
        }
        stepOnlyMs.push_back(own);
        stepMs.push_back(own + events);
        peakCacheBytes = std::max(peakCacheBytes, imageCache.residentBytes());
    }
    const long rssAfter = residentKiB();
    imageCache.waitForPendingDecodes();
    storeWorker.waitForDone();

    const bool onOldest = core.focusedIndex() == 0;
    std::printf("steps: %zu (ended on the oldest frame: %s), platform %s\n", stepMs.size(), onOldest ? "yes" : "NO",
                qPrintable(QGuiApplication::platformName()));
    std::printf("GUI-thread time per step: median %.2f ms, p95 %.2f ms, max %.2f ms (the step alone: median %.2f, "
                "p95 %.2f, max %.2f)\n",
                percentile(stepMs, 0.5), percentile(stepMs, 0.95), *std::max_element(stepMs.begin(), stepMs.end()),
                percentile(stepOnlyMs, 0.5), percentile(stepOnlyMs, 0.95),
                *std::max_element(stepOnlyMs.begin(), stepOnlyMs.end()));
    std::printf("decodes: %d in all, %d on the GUI thread while scrubbing (%d for the strip's first picture); full "
                "stored pictures requested: %d\n",
                allDecodes->load(), guiDecodes->load(), openingGuiDecodes, fullLoads.load());
    std::printf("image cache: peak %.1f MiB of its %.0f MiB bound; resident memory %+.1f MiB over the scrub\n",
                peakCacheBytes / 1048576.0, imageCache.byteLimit() / 1048576.0, (rssAfter - rssBefore) / 1024.0);
    std::printf("= timeline scrub GUI-thread time per step (%lld frames) | %.2f | ms median (p95 %.2f, max %.2f)\n",
                qlonglong(frames.size()), percentile(stepMs, 0.5), percentile(stepMs, 0.95),
                *std::max_element(stepMs.begin(), stepMs.end()));
    std::printf("= timeline scrub pictures decoded on the GUI thread | %d | decodes\n", guiDecodes->load());
    std::printf("= timeline scrub image cache peak | %.1f | MiB (bound %.0f)\n", peakCacheBytes / 1048576.0,
                imageCache.byteLimit() / 1048576.0);
    const bool ok = guiDecodes->load() == 0 && peakCacheBytes <= imageCache.byteLimit() && onOldest;
    if (!ok)
        std::printf(
            "FAILED: a picture was decoded on the GUI thread, the cache passed its bound or the scrub stopped\n");
    return ok ? 0 : 1;
}
