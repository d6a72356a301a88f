// Retention catching up with a history that aged out while the program was not running: on a copy
// of bench_search's history (removed afterwards), every frame and chunk is older than the cutoff,
// and the store removes them a batch at a time as the engine asks (RetentionEnforcer::kBatchSize
// frames marked, then their purge, per store call). A frame to store waits for the batch that is
// running, so the time of one batch is what recording can be held up by; a frame is stored from a
// second thread all along, and its waits are timed too.
//   bench_retention [--store DIR (default build/bench/search-store)] [--copy DIR (default beside the store)]
//                   [--batches N (default 40)] [--label TEXT (default 1M)]
#include "engine/RetentionEnforcer.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/StoreCloseRecord.h"
#include "tests/storage/FixedKeyStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLoggingCategory>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace pastframe;

namespace {

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

MemoryFrame newFrame(int index) {
    MemoryFrame made;
    made.id = QUuid::createUuid();
    made.capturedAt = std::chrono::system_clock::now();
    made.text = QStringLiteral("a frame recorded while retention ran, number %1").arg(index);
    made.image = QImage(1440, 900, QImage::Format_RGB32);
    made.image.fill(qRgb(40 + index % 100, 90, 160));
    made.pixelSize = QSizeF(1440, 900);
    made.displayName = QStringLiteral("Display 1");
    return made;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.tovermil.Pastframe.*.debug=false\n"
                                                    "com.tovermil.Pastframe.*.info=false"));
    QString store = QCoreApplication::applicationDirPath() + QStringLiteral("/search-store");
    QString copy;
    QString label = QStringLiteral("1M");
    int batches = 40;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QStringLiteral("--store"))
            store = arguments[i + 1];
        else if (arguments[i] == QStringLiteral("--copy"))
            copy = arguments[i + 1];
        else if (arguments[i] == QStringLiteral("--batches"))
            batches = arguments[i + 1].toInt();
        else if (arguments[i] == QStringLiteral("--label"))
            label = arguments[i + 1];
    }
    if (copy.isEmpty())
        copy = QDir::cleanPath(store) + QStringLiteral("-retention-copy");
    const QString source = store + QStringLiteral("/Memory");
    if (!QFile::exists(source + QStringLiteral("/index.db"))) {
        std::fprintf(stderr, "bench_retention: no history at %s (bench_search makes it)\n", qPrintable(source));
        return 2;
    }
    QDir(copy).removeRecursively();
    QDir().mkpath(copy);
    std::printf("copying the history to %s\n", qPrintable(copy));
    std::fflush(stdout);
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), source, copy}) != 0) {
        std::fprintf(stderr, "bench_retention: could not copy the history\n");
        return 2;
    }
    const QString root = copy + QStringLiteral("/Memory");
    // The copy is the history as it was left; only its inode differs from what the note says.
    if (QFile::exists(source + QLatin1Char('/') + StoreCloseRecord::kFileName))
        StoreCloseRecord(root, root + QStringLiteral("/index.db")).write();

    int failures = 0;
    try {
        SQLiteFrameStoreOptions options;
        options.rootPath = root;
        options.ffmpegPath = copy + QStringLiteral("/no-ffmpeg");
        SQLiteFrameStore history(std::make_shared<testing::FixedKeyStore>(), options);
        const Date cutoff = std::chrono::system_clock::now() - std::chrono::hours(24 * 90);

        // A frame to store every 500 ms, as a busy screen gives them, for as long as retention runs.
        std::atomic<bool> done = false;
        std::vector<double> waits;
        std::thread recorder([&] {
            for (int i = 0; !done; ++i) {
                QElapsedTimer wait;
                wait.start();
                history.persistFrame(newFrame(i));
                waits.push_back(wait.nsecsElapsed() / 1e6);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        });

        std::vector<double> marks, purges;
        int64_t marked = 0;
        QElapsedTimer all;
        all.start();
        std::printf("\n%8s %12s %12s %12s\n", "batch", "marked", "mark ms", "purge ms");
        for (int batch = 0; batch < batches; ++batch) {
            QElapsedTimer timer;
            timer.start();
            const int64_t count = history.markFramesDeletedInBatch(cutoff, RetentionEnforcer::kBatchSize);
            marks.push_back(timer.nsecsElapsed() / 1e6);
            timer.restart();
            while (history.purgeDeletedFrames() > 0) {
            }
            purges.push_back(timer.nsecsElapsed() / 1e6);
            marked += count;
            std::printf("%8d %12lld %12.0f %12.0f\n", batch + 1, qint64(count), marks.back(), purges.back());
            std::fflush(stdout);
            if (count < RetentionEnforcer::kBatchSize)
                break;
        }
        const double seconds = all.elapsed() / 1000.0;
        done = true;
        recorder.join();
        std::printf("\n%lld frames removed in %.1f s (%.0f frames/s); %zu frames stored meanwhile\n", qint64(marked),
                    seconds, marked / std::max(0.001, seconds), waits.size());
        std::printf("= retention batch of %lld frames on the %s history (mark + purge, median; p95 %.0f) | %.0f | ms\n",
                    qint64(RetentionEnforcer::kBatchSize), qPrintable(label),
                    percentile(
                        [&] {
                            std::vector<double> both;
                            for (size_t i = 0; i < marks.size(); ++i)
                                both.push_back(marks[i] + purges[i]);
                            return both;
                        }(),
                        0.95),
                    percentile(
                        [&] {
                            std::vector<double> both;
                            for (size_t i = 0; i < marks.size(); ++i)
                                both.push_back(marks[i] + purges[i]);
                            return both;
                        }(),
                        0.5));
        std::printf("= longest wait of a frame to store while retention catches up (%s; median %.0f) | %.0f | ms\n",
                    qPrintable(label), percentile(waits, 0.5), percentile(waits, 1.0));
        failures += waits.empty() ? 1 : 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_retention failed: %s\n", error.what());
        failures += 1;
    }
    QDir(copy).removeRecursively();
    return failures == 0 ? 0 : 1;
}
