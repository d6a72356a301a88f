// The engine's memory over a long run: a real encrypted store that already holds a history of
// 5,000 frames (loaded at start, as after weeks of use), then an hour of busy recording in which
// every tick keeps a frame. The capture and recognition are stand-ins (pictures of text screens,
// 2 KB of text and 40 lines a frame, different for every frame); the store, its thumbnails and
// video and the engine's published list are the program's own. Time is accelerated: the 2-second
// pause between ticks is 2 ms, so the hour takes minutes. Resident memory (after giving freed
// heap back) is sampled every 100 kept frames.
//   bench_engine_soak [--frames N kept frames, default 1,260: a busy hour] [--history N, default 5,000]
#include "bench/TextScreen.h"
#include "engine/OstrelModel.h"
#include "storage/FrameSearchIndex.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/StoreEncoding.h"
#include "tests/storage/FixedKeyStore.h"
#include "tests/support/FakeServices.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <malloc.h>

using namespace pastframe;

namespace {

constexpr int kDistinctScreens = 24;
constexpr int kLinesPerFrame = 40;

double residentMegabytes() {
    malloc_trim(0);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

QString lineText(int frame, int line) {
    return QStringLiteral("Line %1 of frame %2: the quarterly figures, meeting notes and a few links")
        .arg(line)
        .arg(frame);
}

// Every wait of the engine, a thousand times shorter: a tick's pause is 2 ms.
class AcceleratedScheduler final : public Scheduler {
public:
    ScheduledCallHandle schedule(std::chrono::milliseconds delay, std::function<void()> callback) override {
        return m_timers.schedule(std::max(std::chrono::milliseconds(1), delay / 1000), std::move(callback));
    }

private:
    QtScheduler m_timers;
};

// Screens of text in turn; each screenshot is a new frame.
class TextScreens final : public ScreenCapturing {
public:
    TextScreens() {
        for (int i = 0; i < kDistinctScreens; ++i)
            m_screens << QImage::fromData(bench::renderTextScreenJPEG(1440, 95, i)).scaled(1920, 1200);
    }
    CaptureSnapshot capture(const ScreenCaptureOptions&, const CaptureContext& context) override {
        const int index = m_calls++;
        return CaptureSnapshot{m_screens[index % kDistinctScreens], std::chrono::system_clock::now(), 1, context, {}};
    }

private:
    QList<QImage> m_screens;
    std::atomic<int> m_calls = 0;
};

// 40 lines of about 75 characters, different for every frame (its own memory, as real text is).
class TextOfEachFrame final : public OCRRecognizing {
public:
    using OCRRecognizing::recognize;
    OCRResult recognize(const QImage&, const ScreenLayout&) override {
        const int frame = ++m_calls;
        OCRResult result;
        QStringList lines;
        for (int line = 0; line < kLinesPerFrame; ++line) {
            lines << lineText(frame, line);
            result.regions << OCRRegion{QUuid::createUuid(), lines.last(),
                                        QRectF(0.2, line / double(kLinesPerFrame), 0.6, 0.02), 0.9};
        }
        result.text = lines.join(QLatin1Char('\n'));
        return result;
    }
    int calls() const { return m_calls; }

private:
    std::atomic<int> m_calls = 0;
};

// The history of earlier weeks, written straight into the store's tables (without pictures: the
// start-up load reads none).
void writeHistory(const QString& root, int frames) {
    SQLiteDatabase database(root + QStringLiteral("/index.db"), testing::FixedKeyStore().loadOrCreateDatabaseKey());
    const double newest = secondsSince1970(std::chrono::system_clock::now()) - 3600;
    database.inImmediateTransaction([&] {
        SQLiteStatement frame = database.prepare(QStringLiteral(
            "INSERT INTO frames (id, captured_at, text, signature, display_name, pixel_width, pixel_height,\n"
            "    app_bundle_id, app_name, window_title)\n"
            "VALUES (?, ?, ?, ?, 'Display 1', 1920, 1200, 'firefox', 'Firefox', 'Quarterly report');"));
        SQLiteStatement region = database.prepare(
            QStringLiteral("INSERT INTO ocr_regions (frame_id, text, x, y, width, height, confidence)\n"
                           "VALUES (?, ?, 0.2, ?, 0.6, 0.02, 0.9);"));
        FrameSearchIndex search(database);
        for (int i = 0; i < frames; ++i) {
            const QString id = StoreEncoding::uuidText(QUuid::createUuid());
            QStringList lines;
            for (int line = 0; line < kLinesPerFrame; ++line)
                lines << lineText(-i, line);
            const double at = newest - 2.0 * i;
            frame.reset();
            frame.bindText(1, id);
            frame.bindDouble(2, at);
            frame.bindText(3, lines.join(QLatin1Char('\n')));
            frame.bindInt64(4, int64_t(i) * 7919);
            frame.step();
            for (int line = 0; line < kLinesPerFrame; ++line) {
                region.reset();
                region.bindText(1, id);
                region.bindText(2, lines[line]);
                region.bindDouble(3, line / double(kLinesPerFrame));
                region.step();
            }
            search.add({id, at, lines.join(QLatin1Char('\n')), QStringLiteral("Firefox"),
                        QStringLiteral("Quarterly report"), QString()});
        }
    });
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.tovermil.Pastframe.*.debug=false\n"
                                                    "com.tovermil.Pastframe.*.info=false"));
    int keptTarget = 1260, history = 5000;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QStringLiteral("--frames"))
            keptTarget = arguments[i + 1].toInt();
        else if (arguments[i] == QStringLiteral("--history"))
            history = arguments[i + 1].toInt();
    }
    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("Memory"));
    SQLiteFrameStoreOptions storeOptions;
    storeOptions.rootPath = root;
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (!ffmpeg.isEmpty())
        storeOptions.ffmpegPath = ffmpeg;
    auto keys = std::make_shared<testing::FixedKeyStore>();
    { SQLiteFrameStore made(keys, storeOptions); }
    writeHistory(root, history);

    OstrelServices services;
    services.settings = std::make_unique<OstrelSettings>(
        OstrelSettings::openSettingsFile(folder.filePath(QStringLiteral("settings.json"))));
    services.settings->setRetentionPeriod(OstrelRetentionPeriod::forever);
    services.settings->setOnboardingCompleted(true);
    services.capturer = std::make_unique<TextScreens>();
    auto recognizer = std::make_unique<TextOfEachFrame>();
    TextOfEachFrame* recognition = recognizer.get();
    services.recognizer = std::move(recognizer);
    services.permissionChecker = std::make_unique<testing::FakePermissionChecker>();
    services.makePersistentStore = [keys, storeOptions](std::shared_ptr<StoreOpening>) {
        return std::make_unique<SQLiteFrameStore>(keys, storeOptions);
    };
    // Every screenshot differs from the one before by far more than the duplicate tolerance.
    services.frameSignature = [counter = std::make_shared<std::atomic<uint64_t>>(0)](const QImage&) {
        return std::optional<uint64_t>(counter->fetch_add(1) % 2 ? 0ull : ~0ull);
    };
    services.powerMonitor = std::make_unique<testing::FakePowerMonitor>();
    services.lockScreenMonitor = std::make_unique<testing::FakeLockScreenMonitor>();
    services.contextTracker = std::make_unique<testing::FakeWindowContextTracker>();
    services.audioCoordinator = std::make_unique<testing::FakeAudioCapturer>();
    services.transcriber = std::make_unique<testing::FakeTranscriber>();
    services.scheduler = std::make_unique<AcceleratedScheduler>();

    QElapsedTimer run;
    run.start();
    OstrelModel engine(std::move(services));
    // Recording starts once the history is published (at once where the store opens in the constructor).
    while (engine.frames().size() < std::min(history, int(MemoryFrameStoring::kStartupHistoryLimit)) &&
           run.elapsed() < 120'000)
        app.processEvents(QEventLoop::AllEvents, 50);
    const double atStart = residentMegabytes();
    std::printf("history loaded: %lld frames in %lld ms; resident %.1f MB\n", qint64(engine.frames().size()),
                run.elapsed(), atStart);
    engine.startScreenCapture();

    std::printf("\n%12s %14s %14s %12s\n", "kept frames", "frames held", "resident MB", "elapsed s");
    std::vector<std::pair<int, double>> samples{{0, atStart}};
    int nextSample = 100;
    QElapsedTimer soak;
    soak.start();
    while (recognition->calls() < keptTarget) {
        app.processEvents(QEventLoop::AllEvents, 50);
        if (recognition->calls() >= nextSample) {
            const double resident = residentMegabytes();
            samples.emplace_back(recognition->calls(), resident);
            std::printf("%12d %14lld %14.1f %12.1f\n", recognition->calls(), qint64(engine.frames().size()), resident,
                        soak.elapsed() / 1000.0);
            std::fflush(stdout);
            nextSample += 100;
        }
        if (!engine.isScreenRunning()) {
            std::fprintf(stderr, "recording stopped: %s\n", qPrintable(engine.runState().statusText()));
            return 1;
        }
    }
    const double atEnd = residentMegabytes();
    const int kept = recognition->calls();
    samples.emplace_back(kept, atEnd);
    engine.stopScreenCapture(OstrelModel::RecordingPreference::unchanged, OstrelRunState::idle());
    engine.shutdown();
    // The second half of the run, where a bounded list has long been full.
    const auto& middle = samples[samples.size() / 2];
    const double lateGrowth =
        (samples.back().second - middle.second) * 1024.0 / std::max(1, samples.back().first - middle.first);
    std::printf("\nkept %d frames in %.0f s (accelerated); frames held at the end: %lld\n", kept,
                soak.elapsed() / 1000.0, qint64(engine.frames().size()));
    std::printf("= engine resident memory at the start of a busy hour (%d frames of history) | %.1f | MB\n", history,
                atStart);
    std::printf("= engine resident memory after a busy hour (%d kept frames) | %.1f | MB\n", kept, atEnd);
    std::printf("= engine memory growth per kept frame over a busy hour | %.1f | KB\n",
                (atEnd - atStart) * 1024.0 / std::max(1, kept));
    std::printf("= engine memory growth per kept frame, second half of the hour | %.1f | KB\n", lateGrowth);
    return 0;
}
