// Prints what one screenshot of the main display costs: the grab alone, the grab with a window
// exclusion (the window list is read twice, and the watch over repaints is asked what may be
// stale), the cursor, the frame signature, and the tile grid and comparison that confirm a
// near-duplicate. Also what the watch over repaints costs the process while something draws, and
// what reading the window list costs with windows that hold many child windows.
//
//   bench_capture [--frames N] [--save screenshot.png] [--exclude WM_CLASS]...
#include "capture/AverageImageHash.h"
#include "capture/TileLuminanceComparison.h"
#include "capture/procfs/ProcBrowserProcesses.h"
#include "capture/x11/MainDisplayCapturer.h"
#include "capture/x11/ServedWindowMemory.h"
#include "capture/x11/StalePixelWatcher.h"
#include "capture/x11/WindowStack.h"
#include "capture/x11/XcbConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>
#include <xcb/xcb.h>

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

double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Draws `count` small rectangles into a window of its own connection, as a busy program does,
// and returns this process's CPU time meanwhile: the drawing requests, plus the watch over
// repaints when it runs, since the server reports every one of them to it.
double cpuWhileDrawing(int count) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {screen->white_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 20, 20, 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &screen->black_pixel);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const double start = processCpuMs();
    for (int i = 0; i < count; ++i) {
        const xcb_rectangle_t r{int16_t(i % 380), int16_t((i / 380) % 280), 20, 20};
        xcb_poly_fill_rectangle(c, window, gc, 1, &r);
        // A program draws in frames; the watch reads its reports as they come.
        if (i % 200 == 199)
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const double spent = processCpuMs() - start;
    xcb_disconnect(c);
    return spent;
}

// Unmapped windows cost nothing to walk past: every window here is mapped, as a toolkit's are.
xcb_window_t makeWindow(xcb_connection_t* c, xcb_window_t parent, int x, int y, int width, int height, bool topLevel) {
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {0x808080, topLevel ? 1u : 0u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, parent, int16_t(x), int16_t(y), uint16_t(width),
                      uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    if (topLevel) {
        static const char wmClass[] = "bench\0Bench";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                            wmClass);
    }
    xcb_map_window(c, window);
    return window;
}

// A binary tree of child windows `depth` levels deep below `parent`: 2^(depth+1) - 2 windows.
void makeTree(xcb_connection_t* c, xcb_window_t parent, int depth) {
    if (depth == 0)
        return;
    for (int i = 0; i < 2; ++i)
        makeTree(c, makeWindow(c, parent, i * 4, 0, 4, 4, false), depth - 1);
}

enum class Trees { toolkits, pastTheBound, hostile };

// Desktops whose windows hold many child windows, on a connection of their own (closed at the end):
// eight windows like those of toolkits that give every widget a window (510 each, 8 levels deep),
// one with a few more children than the walk asks about below one window (1,100), or one made to
// be endless (20,000 children beside a chain 200 windows deep).
xcb_connection_t* makeTrees(Trees trees) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (trees == Trees::hostile) {
        const xcb_window_t top = makeWindow(c, root, 60, 60, 300, 200, true);
        for (int i = 0; i < 20'000; ++i)
            makeWindow(c, top, (i % 100) * 3, (i / 100) % 200, 3, 1, false);
        xcb_window_t chain = top;
        for (int i = 0; i < 200; ++i)
            chain = makeWindow(c, chain, 0, 0, 10, 10, false);
    } else if (trees == Trees::pastTheBound) {
        const xcb_window_t top = makeWindow(c, root, 60, 60, 300, 200, true);
        for (int i = 0; i < 1'100; ++i)
            makeWindow(c, top, (i % 100) * 3, (i / 100) * 2, 3, 2, false);
    } else {
        for (int k = 0; k < 8; ++k)
            makeTree(c, makeWindow(c, root, 40 + k * 20, 40 + k * 20, 300, 200, true), 8);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return c;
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
        // Before any capture hides a window, so before the watch over repaints starts.
        constexpr int kDrawings = 100'000;
        const double unwatched = cpuWhileDrawing(kDrawings);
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
        // The watch runs from here on, as in the program.
        const double watched = cpuWhileDrawing(kDrawings);
        std::printf("%-44s %.2f ms CPU without the watch over repaints, %.2f ms with it\n",
                    "100,000 drawings by another program", unwatched, watched);
        std::printf("= watch over repaints, CPU per 1,000 drawings on screen | %.3f | ms\n",
                    std::max(0.0, watched - unwatched) / (kDrawings / 1000.0));
        if (auto watcher = x11::StalePixelWatcher::start())
            print("watch over repaints, its part of a capture", measure(frames, [&] {
                      watcher->beginCapture();
                      watcher->endCapture();
                  }));
        if (auto connection = x11::XcbConnection::open()) {
            size_t windows = 0;
            procfs::ProcBrowserProcesses processes;
            x11::ServedWindowMemory servedWindows;
            print("window list (once)", measure(frames, [&] {
                      windows = x11::listStackedWindows(*connection, processes, servedWindows).size();
                  }));
            std::printf("(%zu mapped top-level windows)\n", windows);
            const std::pair<Trees, const char*> desktops[] = {
                {Trees::toolkits, "window list, 8 toolkit windows of 510"},
                {Trees::pastTheBound, "window list, a window of 1,100 children"},
                {Trees::hostile, "window list, a window of 20,000 children"},
            };
            for (const auto& [trees, name] : desktops) {
                xcb_connection_t* made = makeTrees(trees);
                print(name, measure(frames, [&] {
                          windows = x11::listStackedWindows(*connection, processes, servedWindows).size();
                      }));
                xcb_disconnect(made);
            }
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
