// Prints what one screenshot of the main display costs: the grab alone, the grab with a window
// exclusion (the window list is read twice), the cursor, the frame signature, and the tile grid
// and comparison that confirm a near-duplicate.
//
//   bench_capture [--frames N] [--save screenshot.png] [--exclude WM_CLASS]...
#include "capture/AverageImageHash.h"
#include "capture/TileLuminanceComparison.h"
#include "capture/x11/MainDisplayCapturer.h"
#include "capture/x11/WindowStack.h"
#include "capture/x11/XcbConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace pastframe;

namespace {

struct Figures {
    double median;
    double p95;
    double mean;
};

Figures measure(int frames, const std::function<void()>& body) {
    std::vector<double> ms;
    body(); // the first call sets up the connection and the shared segment
    for (int i = 0; i < frames; ++i) {
        QElapsedTimer timer;
        timer.start();
        body();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double value : ms)
        sum += value;
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], sum / double(ms.size())};
}

void print(const char* what, const Figures& f) {
    std::printf("%-44s median %7.2f ms   p95 %7.2f ms   mean %7.2f ms\n", what, f.median, f.p95, f.mean);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    int frames = 100;
    QString savePath;
    QSet<QString> excluded;
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--frames") && i + 1 < arguments.size())
            frames = std::max(1, arguments[++i].toInt());
        else if (arguments[i] == QLatin1String("--save") && i + 1 < arguments.size())
            savePath = arguments[++i];
        else if (arguments[i] == QLatin1String("--exclude") && i + 1 < arguments.size())
            excluded.insert(arguments[++i]);
    }

    MainDisplayCapturer capturer;
    try {
        const auto display = capturer.mainDisplay();
        std::printf("main display: output %u, %dx%d at %d,%d; %d frames each\n", display.displayID,
                    display.rect.width(), display.rect.height(), display.rect.x(), display.rect.y(), frames);
        QImage last;
        print("capture", measure(frames, [&] { last = capturer.capture({}, {}).image; }));
        if (last.isNull() || !averageImageHash(last, 8)) {
            std::fprintf(stderr, "capture failed: the screenshot is empty\n");
            return 1;
        }
        print("capture with exclusions (window list x2)", measure(frames, [&] {
                  capturer.capture(
                      {.excludedBundleIdentifiers = {QStringLiteral("KeePassXC")}, .excludePrivateBrowsing = true}, {});
              }));
        if (auto connection = x11::XcbConnection::open()) {
            size_t windows = 0;
            print("window list (once)",
                  measure(frames, [&] { windows = x11::listStackedWindows(*connection).size(); }));
            std::printf("(%zu mapped top-level windows)\n", windows);
        }
        print("capture with cursor", measure(frames, [&] { capturer.capture({.includeCursor = true}, {}); }));
        uint64_t sink = 0;
        print("average hash (8x8)", measure(frames, [&] { sink ^= averageImageHash(last, 8).value_or(0); }));
        // The finer duplicate check of a near-duplicate: the screenshot's tile grid and its
        // comparison with the kept frame's (here a grid of the same picture, so every tile is
        // looked at).
        const TileLuminanceComparison comparison;
        const TileLuminanceGrid kept = comparison.describe(last);
        print("tile grid (16 px tiles)", measure(frames, [&] { sink ^= comparison.describe(last).means[0]; }));
        const TileLuminanceGrid same = comparison.describe(last);
        print("tile comparison", measure(frames, [&] { sink ^= comparison.showsNewContent(kept, same); }));
        const Figures finer =
            measure(frames, [&] { sink ^= comparison.showsNewContent(kept, comparison.describe(last)); });
        print("tile grid + comparison", finer);
        std::printf("= finer duplicate check per frame (16 px tile grid + comparison, %dx%d) | %.2f | ms median (p95 "
                    "%.2f)\n",
                    last.width(), last.height(), finer.median, finer.p95);
        const Figures both = measure(frames, [&] {
            const QImage image = capturer.capture({}, {}).image;
            sink ^= averageImageHash(image, 8).value_or(0);
        });
        print("capture + hash", both);
        std::printf("= capture + 8x8 hash per frame (%dx%d X screenshot) | %.2f | ms median (p95 %.2f)\n", last.width(),
                    last.height(), both.median, both.p95);
        if (sink == 1)
            std::printf("\n"); // keeps the hashing from being optimised away
        if (!savePath.isEmpty()) {
            const QImage shot =
                capturer
                    .capture(
                        {.includeCursor = true, .excludedBundleIdentifiers = excluded, .excludePrivateBrowsing = true},
                        {})
                    .image;
            std::printf("saved %s: %s\n", qPrintable(savePath), shot.save(savePath) ? "ok" : "failed");
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "capture failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
