// The timeline's display-free work, as the window will run it: decoding a frame's picture for
// the preview (the engine's 640 px preview and the store's full 1440 px picture), computing the
// search highlights of one query over 5,000 frames, and de-duplicating 240 search results. Each
// figure is the median and the 95th percentile of repeated runs after one warm-up.
#include "bench/TextScreen.h"
#include "engine/MemoryFrame.h"
#include "timeline/model/TimelineImageCache.h"
#include "timeline/model/TimelineSearchDedupe.h"
#include "timeline/model/TimelineSearchPayloadCache.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFont>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace pastframe;

namespace {

const QStringList kWords{"quarterly", "figures",  "meeting", "notes",   "release", "review",   "budget",   "design",
                         "search",    "timeline", "window",  "invoice", "project", "report",   "schedule", "draft",
                         "customer",  "support",  "ticket",  "update",  "server",  "deploy",   "calendar", "Zürich",
                         "résumé",    "café",     "naïve",   "status",  "market",  "analysis", "summary",  "agenda"};

QString sentence(QRandomGenerator& random, int words) {
    QStringList out;
    for (int i = 0; i < words; ++i)
        out << kWords[random.bounded(int(kWords.size()))];
    return out.join(QLatin1Char(' '));
}

// A frame of 40 recognised lines of 6 to 12 words, as a busy screen gives.
MemoryFrame textFrame(QRandomGenerator& random) {
    MemoryFrame frame;
    frame.id = QUuid::createUuid();
    QStringList texts;
    for (int line = 0; line < 40; ++line) {
        const QString text = sentence(random, 6 + random.bounded(7));
        frame.regions.append(
            OCRRegion{QUuid::createUuid(), text, QRectF(0.2, 1.0 - (line + 1) * 0.024, 0.6, 0.018), 0.9});
        texts << text;
    }
    frame.text = texts.join(QLatin1Char('\n'));
    frame.signature.value = random.generate64();
    frame.context.appBundleIdentifier = QStringLiteral("app%1").arg(random.bounded(6));
    return frame;
}

struct Figures {
    double median;
    double p95;
};

Figures measure(int runs, const std::function<void()>& body) {
    body(); // warm-up
    std::vector<double> ms;
    ms.reserve(size_t(runs));
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        body();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.95)};
}

void report(const char* figure, int runs, Figures f) {
    std::printf("%-58s median %8.3f ms   p95 %8.3f ms   (%d runs)\n", figure, f.median, f.p95, runs);
    std::printf("= %s, median | %.3f | ms\n", figure, f.median);
    std::printf("= %s, p95 | %.3f | ms\n", figure, f.p95);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    // Picture decoding: what a prefetch job does per frame, on one thread.
    for (const auto& [figure, width, quality] :
         {std::tuple{"decode preview (640x400 JPEG, q60)", 640, 60},
          std::tuple{"decode full stored picture (1440x900 JPEG, q72)", 1440, 72}}) {
        MemoryFrame frame;
        frame.id = QUuid::createUuid();
        frame.thumbnailJPEG = bench::renderTextScreenJPEG(width, quality, 7);
        QImage decoded;
        const int runs = 200;
        const Figures f = measure(runs, [&] { decoded = TimelineImageCache::decodeFrameImage(frame); });
        std::printf("  %s: %lld bytes -> %dx%d\n", figure, qint64(frame.thumbnailJPEG.size()), decoded.width(),
                    decoded.height());
        report(figure, runs, f);
    }

    // Highlights: one search's precomputation over 5,000 frames of 40 lines each.
    QRandomGenerator random(20);
    QList<MemoryFrame> frames;
    for (int i = 0; i < 5000; ++i)
        frames << textFrame(random);
    int queryIndex = 0;
    const QStringList queries{"meeting notes", "cafe", "Zurich budget", "résumé", "deploy server status", "xyz"};
    const Figures highlights = measure(12, [&] {
        // A new query each run, so nothing is served from the cache.
        TimelineSearchPayloadCache cache;
        const QString query = queries[queryIndex++ % queries.size()];
        cache.setCurrentQuery(query);
        cache.precompute(frames, query);
    });
    report("highlights of one query over 5,000 frames (40 lines each)", 12, highlights);

    // De-duplication of one search's 240 frame results, a third of them repeats.
    QList<MemoryFrame> results;
    for (int i = 0; i < 240; ++i) {
        if (i % 3 == 2) {
            MemoryFrame repeat = results[i - 1];
            repeat.id = QUuid::createUuid();
            repeat.signature.value ^= 0x11;
            results << repeat;
        } else {
            results << frames[i];
        }
    }
    qsizetype kept = 0;
    const Figures dedupe = measure(200, [&] { kept = dedupeSearchMatches(results).size(); });
    std::printf("  de-duplication keeps %lld of %lld\n", qint64(kept), qint64(results.size()));
    report("de-duplication of 240 results", 200, dedupe);
    return 0;
}
