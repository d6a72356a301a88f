#pragma once

#include "capture/x11/StalePixels.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pastframe::x11 {

class XcbConnection;

// Keeps StalePixels up to date from a connection of its own: the root's structure notifications
// and the Damage extension's report of every drawing on the screen, read on a thread of its own as
// they come (the drawing reports are many; left unread they would pile up in the server).
//
// What the screen showed before the watching began is not known: the whole screen counts as stale
// until repainted, and every window is asked to repaint once at the start. That wipes every window
// to its background for a moment, until its program has drawn it again: the first screenshot waits
// for the windows whose programs redraw them (up to kDrawingLimit).
//
// Without Damage nothing tells when an area was repainted: an area then counts as stale until the
// screenshot after the one it was first seen in. While a compositing manager runs nothing is stale.
class StalePixelWatcher {
public:
    // nullptr when the display cannot be opened or watched.
    static std::unique_ptr<StalePixelWatcher> start();
    ~StalePixelWatcher();
    StalePixelWatcher(const StalePixelWatcher&) = delete;
    StalePixelWatcher& operator=(const StalePixelWatcher&) = delete;

    // How long a screenshot waits at most for the windows to draw again after the start. A
    // program that hangs, or draws only later, must not hold the recording.
    static constexpr std::chrono::milliseconds kDrawingLimit{3000};
    // Without Damage nothing tells when a window drew: the first screenshot waits this long.
    static constexpr std::chrono::milliseconds kDrawingPauseUnwatched{500};

    bool isHealthy() const;
    bool reportsRepaints() const { return m_damageEvent != 0; }

    // Returns once every window asked to repaint at the start has drawn itself again, or the
    // limit after the asking has passed; at once from then on.
    void waitForWindowsToDraw();

    // Around each screenshot: `endCapture` gives every area the screenshot may show stale, with
    // whose pixels. It waits for the server to hand over what happened up to the screenshot.
    void beginCapture();
    std::vector<StalePixels::Leftover> endCapture();

private:
    explicit StalePixelWatcher(std::unique_ptr<XcbConnection> connection);
    bool watch();
    // Where programs draw the shown ones among `topLevels` when asked: the windows in their trees
    // whose exposure some client listens for.
    std::vector<StalePixels::Drawn> drawnByTheirPrograms(const std::vector<StalePixels::Window>& topLevels);
    void askEveryWindowToRepaint(std::vector<StalePixels::Drawn> drawn);
    void run();
    // Under m_mutex: handles the events that have arrived, reading the socket too when asked.
    void drain(bool readSocket);
    void handle(const void* event);

    std::unique_ptr<XcbConnection> m_connection;
    std::mutex m_mutex;
    StalePixels m_pixels;
    uint8_t m_damageEvent = 0;
    uint32_t m_firstSequence = 0;
    // The request that took the window away which had every window repaint.
    uint32_t m_coverTaken = 0;
    uint32_t m_compositorSelection = 0;
    int m_wakeFd = -1;
    std::chrono::steady_clock::time_point m_askedToRepaint;
    bool m_awaitingDrawing = false;
    std::atomic<bool> m_broken = false;
    std::thread m_thread;
};

} // namespace pastframe::x11
