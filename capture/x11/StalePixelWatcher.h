#pragma once

#include "capture/x11/StalePixels.h"

#include <atomic>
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
// until repainted, and every window is asked to repaint once at the start.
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

    bool isHealthy() const;
    bool reportsRepaints() const { return m_damageEvent != 0; }

    // Around each screenshot: `endCapture` gives every area the screenshot may show stale, with
    // whose pixels. It waits for the server to hand over what happened up to the screenshot.
    void beginCapture();
    std::vector<StalePixels::Leftover> endCapture();

private:
    explicit StalePixelWatcher(std::unique_ptr<XcbConnection> connection);
    bool watch();
    void askEveryWindowToRepaint();
    void run();
    // Under m_mutex: handles the events that have arrived, reading the socket too when asked.
    void drain(bool readSocket);
    void handle(const void* event);

    std::unique_ptr<XcbConnection> m_connection;
    std::mutex m_mutex;
    StalePixels m_pixels;
    uint8_t m_damageEvent = 0;
    uint32_t m_firstSequence = 0;
    uint32_t m_compositorSelection = 0;
    int m_wakeFd = -1;
    std::atomic<bool> m_broken = false;
    std::thread m_thread;
};

} // namespace pastframe::x11
