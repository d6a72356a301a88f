// Figures of the persistent frame store: how fast frames are stored, how fast searches answer
// on a large history, what a frame costs on disk and how long the start-up load takes.
//   bench_store [frames to persist, default 300]
#include "storage/AEAD.h"
#include "storage/EncryptionKeyStore.h"
#include "storage/FrameSearchIndex.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/StoreEncoding.h"
#include "storage/ThumbnailCodec.h"
#include "tests/storage/FakeSecretItemStore.h"

#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace pastframe;
using Clock = std::chrono::steady_clock;

namespace {

const QStringList kWords = [] {
    QStringList words;
    for (const char* w : {"invoice", "meeting", "budget", "report",   "quarter", "schedule", "harbour", "ledger",
                          "project", "review",  "design", "customer", "release", "contract", "summary", "travel",
                          "deploy",  "kernel",  "window", "terminal", "message", "calendar", "payment", "order"})
        words << QString::fromLatin1(w);
    for (int i = 0; i < 2000; ++i)
        words << QStringLiteral("w%1x%2").arg(i).arg(i * 7919 % 1000);
    return words;
}();

QString randomText(QRandomGenerator& random, int bytes) {
    QString text;
    while (text.size() < bytes)
        text += kWords[random.bounded(kWords.size())] + QLatin1Char(' ');
    return text.left(bytes);
}

// A screen-like picture: a light page with lines of dark text that change from frame to frame.
QImage screenImage(int index, const QString& text) {
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(QColor(245, 245, 242));
    QPainter painter(&image);
    painter.fillRect(0, 0, 1920, 40, QColor(40, 60, 90));
    painter.setPen(Qt::black);
    for (int line = 0; line < 40; ++line)
        painter.drawText(40, 70 + line * 25,
                         text.mid((line * 53 + index * 17) % std::max<qsizetype>(1, text.size() - 80), 80));
    painter.fillRect(1400, 200 + (index * 13) % 600, 300, 200, QColor(200, 80, 60));
    return image;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Fills the history directly through a second connection: persisting 100,000 frames one by
// one would take hours of thumbnail and video work that the search figures do not depend on.
void fillRows(const QString& root, const QByteArray& key, int from, int to, QRandomGenerator& random) {
    SQLiteDatabase database(root + QStringLiteral("/index.db"), key);
    database.inImmediateTransaction([&] {
        SQLiteStatement frame = database.prepare(QStringLiteral(
            "INSERT INTO frames (id, captured_at, text, signature, display_name, pixel_width, pixel_height, app_name) "
            "VALUES (?, ?, ?, 0, 'Display', 1920, 1080, ?);"));
        FrameSearchIndex search(database, FrameSearchIndex::TermListing::byFillingAfter);
        for (int i = from; i < to; ++i) {
            const QString id = StoreEncoding::uuidText(QUuid::createUuid());
            const QString text = randomText(random, 600);
            const QString app = kWords[random.bounded(24)];
            frame.reset();
            frame.bindText(1, id);
            frame.bindDouble(2, 1'700'000'000.0 + i * 2.0);
            frame.bindText(3, text);
            frame.bindText(4, app);
            frame.step();
            search.add({id, 1'700'000'000.0 + i * 2.0, text, app, {}, {}});
        }
        FrameSearchIndex::fillTermsFromIndex(database);
    });
}

void searchFigures(SQLiteFrameStore& store, int frames, QRandomGenerator& random) {
    std::vector<double> latencies;
    for (int i = 0; i < 200; ++i) {
        QString query = kWords[random.bounded(kWords.size())].left(3 + random.bounded(4));
        if (i % 2)
            query += QLatin1Char(' ') + kWords[random.bounded(24)];
        const auto start = Clock::now();
        store.searchFrames(query, 240);
        latencies.push_back(seconds(Clock::now() - start) * 1000);
    }
    std::printf("search at %d frames: median %.2f ms, p95 %.2f ms (200 queries, limit 240)\n", frames,
                percentile(latencies, 0.5), percentile(latencies, 0.95));
    std::printf("= search latency at %d frames (200 prefix queries, limit 240) | %.2f | ms median (p95 %.2f)\n", frames,
                percentile(latencies, 0.5), percentile(latencies, 0.95));
}

int run(int persistCount) {
    QRandomGenerator random(42);
    auto items = std::make_shared<testing::FakeSecretItemStore>();
    auto keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("bench"));

    {
        QTemporaryDir folder;
        SQLiteFrameStoreOptions options;
        options.rootPath = folder.filePath(QStringLiteral("Memory"));
        SQLiteFrameStore store(keys, options);
        QList<MemoryFrame> frames;
        for (int i = 0; i < persistCount; ++i) {
            MemoryFrame frame;
            frame.id = QUuid::createUuid();
            frame.capturedAt = dateFromSecondsSince1970(1'700'000'000.0 + i * 2.0);
            frame.text = randomText(random, 2048);
            frame.image = screenImage(i, frame.text);
            frame.pixelSize = QSizeF(1920, 1080);
            frames.append(frame);
        }
        const auto start = Clock::now();
        for (const MemoryFrame& frame : frames)
            store.persistFrame(frame);
        const double persisted = seconds(Clock::now() - start);
        store.finishPendingEncodings();
        const double encoded = seconds(Clock::now() - start);
        std::printf("persist: %d frames of 1920x1080 with 2 KB text in %.2f s = %.1f frames/s "
                    "(segments encoded by %.2f s)\n",
                    persistCount, persisted, persistCount / persisted, encoded);
        std::printf(
            "= persist per frame (1920x1080, 2 KB text; SQLiteFrameStore.persistFrame) | %.1f | ms mean of %d\n",
            persisted * 1000 / persistCount, persistCount);
        std::printf("= persist per frame incl. waiting for the last H.264 segment | %.1f | ms mean of %d\n",
                    encoded * 1000 / persistCount, persistCount);
        const StorageUsage usage = store.storageUsage();
        const double total = double(usage.metadataBytes + usage.thumbnailBytes + usage.videoBytes + usage.otherBytes);
        std::printf("disk: %.1f MB per 1,000 frames (database %.1f, thumbnails %.1f, video %.1f; "
                    "%lld segments closed of %d frames)\n",
                    total / persistCount * 1000 / 1e6, double(usage.metadataBytes) / persistCount * 1000 / 1e6,
                    double(usage.thumbnailBytes) / persistCount * 1000 / 1e6,
                    double(usage.videoBytes) / persistCount * 1000 / 1e6, qlonglong(usage.videoSegmentCount),
                    persistCount);
        std::printf("= disk per 1,000 busy-screen frames (db + thumbnails + video) | %.1f | MB\n",
                    total / persistCount * 1000 / 1e6);
    }

    QTemporaryDir folder;
    SQLiteFrameStoreOptions options;
    options.rootPath = folder.filePath(QStringLiteral("Memory"));
    auto store = std::make_unique<SQLiteFrameStore>(keys, options);
    const QByteArray databaseKey = keys->loadOrCreateDatabaseKey();
    fillRows(options.rootPath, databaseKey, 0, 10'000, random);
    searchFigures(*store, 10'000, random);

    // The start-up load: the newest 5,000 frames, each with a sealed thumbnail of a real screen.
    const EncryptionKeyRecord sealing = keys->loadOrCreateSealingKey();
    const QByteArray thumbnail = ThumbnailCodec::encodeJPEG(
        screenImage(1, randomText(random, 2048)), ThumbnailCodec::kLargestSide, ThumbnailCodec::kThumbnailQuality);
    {
        SQLiteDatabase database(options.rootPath + QStringLiteral("/index.db"), databaseKey);
        SQLiteStatement newest =
            database.prepare(QStringLiteral("SELECT id FROM frames ORDER BY captured_at DESC LIMIT 5000;"));
        while (newest.step()) {
            const QString id = *newest.columnText(0);
            QFile file(options.rootPath + QStringLiteral("/Thumbnails/") + id + QStringLiteral(".enc"));
            file.open(QIODevice::WriteOnly);
            file.write(AEAD::encodeFile(
                AEAD::seal(thumbnail, sealing.key, AEAD::thumbnailAssociatedData(QUuid::fromString(id)))));
        }
    }
    store.reset(); // a fresh opening, as at start-up
    store = std::make_unique<SQLiteFrameStore>(keys, options);
    const auto loadStart = Clock::now();
    const QList<MemoryFrame> loaded = store->loadRecentFrames();
    const double loadSeconds = seconds(Clock::now() - loadStart);
    std::printf("load: newest %lld frames with %.0f KB thumbnails in %.2f s\n", qlonglong(loaded.size()),
                thumbnail.size() / 1024.0, loadSeconds);
    std::printf("= start-up load of the newest %lld frames | %.2f | s\n", qlonglong(loaded.size()), loadSeconds);

    fillRows(options.rootPath, databaseKey, 10'000, 100'000, random);
    searchFigures(*store, 100'000, random);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(
        QStringLiteral("com.tovermil.Pastframe.*.debug=false\ncom.tovermil.Pastframe.*.info=false"));
    const int persistCount = argc > 1 ? std::atoi(argv[1]) : 300;
    if (persistCount < 1) {
        std::fprintf(stderr, "usage: bench_store [frames to persist, at least 1]\n");
        return 2;
    }
    try {
        return run(persistCount);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_store failed: %s\n", error.what());
        return 1;
    }
}
