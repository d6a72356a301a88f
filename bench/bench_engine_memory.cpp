// Loads 5,000 frames with real JPEG thumbnails into the engine's published list and prints the
// process's resident memory before and after. The published list keeps compressed thumbnails, so
// the history costs kilobytes per frame.
#include "bench/TextScreen.h"
#include "engine/OstrelModel.h"
#include "tests/support/FakeServices.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>
#include <malloc.h>

using namespace pastframe;

namespace {

constexpr int kFrames = 5000;
constexpr int kDistinctPictures = 40;

double residentMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// Hands out the history once, as the persistent store's start-up load does; keeps nothing itself.
class HistoryStore final : public MemoryFrameStoring {
public:
    QList<MemoryFrame> recentFrames(int64_t limit) override {
        QElapsedTimer timer;
        timer.start();
        QList<QByteArray> pictures;
        for (int i = 0; i < kDistinctPictures; ++i)
            pictures << bench::renderTextScreenJPEG(1440, 80, i);
        QList<MemoryFrame> frames;
        const Date newest = std::chrono::system_clock::now();
        for (int i = 0; i < std::min<int64_t>(limit, kFrames); ++i) {
            MemoryFrame frame;
            frame.id = QUuid::createUuid();
            frame.capturedAt = addingSeconds(newest, -2.0 * i);
            frame.text = QStringLiteral("Recognised text of frame %1, about as long as a busy screen gives. ")
                             .arg(i)
                             .repeated(20);
            for (int r = 0; r < 40; ++r)
                frame.regions << OCRRegion{QUuid(uint(i), ushort(r), 0, 0, 0, 0, 0, 0, 0, 0, 0),
                                           QStringLiteral("line %1").arg(r), QRectF(0.1, r / 40.0, 0.5, 0.02), 0.9};
            const QByteArray& picture = pictures[i % kDistinctPictures];
            frame.thumbnailJPEG = QByteArray(picture.constData(), picture.size()); // a private copy per frame
            frame.signature = FrameSignature{uint64_t(i)};
            frame.displayName = QStringLiteral("Main Display");
            frame.pixelSize = QSizeF(2880, 1800);
            frame.context.appBundleIdentifier = QStringLiteral("firefox");
            frame.context.appName = QStringLiteral("Firefox");
            frame.context.windowTitle = QStringLiteral("Quarterly report - Mozilla Firefox");
            frames << frame;
        }
        m_averageThumbnail = 0;
        for (const QByteArray& picture : pictures)
            m_averageThumbnail += picture.size();
        m_averageThumbnail /= pictures.size();
        m_generationMs = timer.elapsed();
        return frames;
    }
    static inline qint64 m_generationMs = 0;
    QList<PersistedAudioChunk> recentAudioChunks(int64_t) override { return {}; }
    MemoryFrame persistFrame(const MemoryFrame& frame) override { return frame; }
    bool setFrameBrowserURL(const QUuid&, const QString&) override { return false; }
    QList<QUuid> searchFrames(const QString&, int64_t) override { return {}; }
    QList<MemoryFrame> framesWithIDs(const QList<QUuid>&) override { return {}; }
    QList<PersistedAudioChunk> searchAudioChunks(const QString&, int64_t) override { return {}; }
    int64_t markFramesDeleted(Date) override { return 0; }
    int64_t purgeDeletedFrames() override { return 0; }
    void deleteAllData() override {}
    void shutdown() override {}
    StorageUsage storageUsage() override { return {}; }
    void persistAudioChunk(const PersistedAudioChunk&) override {}
    std::optional<QUuid> nearestFrameID(Date, double) override { return std::nullopt; }
    int64_t deleteAudioChunks(Date) override { return 0; }

    static inline qint64 m_averageThumbnail = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.tovermil.Pastframe.*=false"));
    QTemporaryDir folder;

    const double before = residentMegabytes();
    QElapsedTimer timer;
    timer.start();

    OstrelServices services;
    services.settings = std::make_unique<OstrelSettings>(
        OstrelSettings::openSettingsFile(folder.filePath(QStringLiteral("settings.json"))));
    services.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    services.capturer = std::make_unique<testing::ScriptedScreenCapturer>();
    services.recognizer = std::make_unique<testing::ScriptedOCR>();
    services.permissionChecker = std::make_unique<testing::FakePermissionChecker>();
    services.makePersistentStore = [](std::shared_ptr<StoreOpening>) { return std::make_unique<HistoryStore>(); };
    services.powerMonitor = std::make_unique<testing::FakePowerMonitor>();
    services.lockScreenMonitor = std::make_unique<testing::FakeLockScreenMonitor>();
    services.contextTracker = std::make_unique<testing::FakeWindowContextTracker>();
    services.audioCoordinator = std::make_unique<testing::FakeAudioCapturer>();
    services.transcriber = std::make_unique<testing::FakeTranscriber>();
    OstrelModel engine(std::move(services));
    // The history opens on a worker behind the engine's start, as at a real start: the figures
    // mean something only once the engine has published it.
    QDeadlineTimer deadline(120'000);
    while (!engine.isHistoryLoaded() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const qint64 loadMs = timer.elapsed();
    if (engine.frames().size() != kFrames) {
        std::fprintf(stderr,
                     "bench_engine_memory: the engine published %lld of the %d frames handed to it "
                     "(history loaded: %s); nothing was measured\n",
                     qint64(engine.frames().size()), kFrames, engine.isHistoryLoaded() ? "yes" : "no");
        engine.shutdown();
        return 1;
    }
    malloc_trim(0); // give back what the store's hand-over freed, so the figure shows what is kept
    const double after = residentMegabytes();
    const double heapInUse = mallinfo2().uordblks / (1024.0 * 1024.0);

    std::printf("frames published:          %lld\n", qint64(engine.frames().size()));
    std::printf("average thumbnail:         %.1f KB\n", HistoryStore::m_averageThumbnail / 1024.0);
    std::printf("store hand-over (bench):   %lld ms\n", HistoryStore::m_generationMs);
    std::printf("engine start-up:           %lld ms\n", loadMs - HistoryStore::m_generationMs);
    std::printf("heap in use:               %.1f MB\n", heapInUse);
    std::printf("resident before:           %.1f MB\n", before);
    std::printf("resident after:            %.1f MB\n", after);
    std::printf("growth per frame:          %.1f KB\n", (after - before) * 1024.0 / kFrames);
    std::printf("limit 300 MB:              %s\n", after < 300.0 ? "kept" : "EXCEEDED");
    std::printf("= engine resident memory with %lld published frames | %.1f | MB (limit 300)\n",
                qint64(engine.frames().size()), after);
    std::printf("= engine memory growth per published frame | %.1f | KB\n", (after - before) * 1024.0 / kFrames);
    engine.shutdown();
    return 0;
}
