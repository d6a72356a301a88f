#pragma once

#include "capture/BrowserURLExtractor.h"
#include "capture/x11/DesktopEntryIndex.h"
#include "engine/WindowContextTracking.h"

#include <memory>
#include <mutex>

namespace pastframe {

namespace x11 {
class XcbConnection;
}

// The frontmost application and window over EWMH: _NET_ACTIVE_WINDOW, its title (_NET_WM_NAME,
// else WM_NAME), WM_CLASS's class as the application identifier and _NET_WM_PID. The application
// name comes from its .desktop file when one matches, else it is the class. Browser windows are
// private when their title says so, or when the extractor finds them private.
class WindowContextTracker final : public WindowContextTracking {
public:
    explicit WindowContextTracker(
        std::unique_ptr<BrowserURLExtractor> urlExtractor = std::make_unique<UnknownBrowserURLExtractor>(),
        DesktopEntryIndex applications = DesktopEntryIndex::fromEnvironment());
    ~WindowContextTracker() override;

    CaptureContext currentContext() override;

private:
    std::mutex m_mutex;
    std::unique_ptr<BrowserURLExtractor> m_urlExtractor;
    DesktopEntryIndex m_applications;
    std::unique_ptr<x11::XcbConnection> m_connection;
};

} // namespace pastframe
