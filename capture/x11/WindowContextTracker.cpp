#include "capture/x11/WindowContextTracker.h"

#include "capture/BrowserIdentity.h"
#include "capture/x11/XcbConnection.h"

#include <xcb/xcb.h>

namespace pastframe {

WindowContextTracker::WindowContextTracker(std::unique_ptr<BrowserURLExtractor> urlExtractor,
                                           DesktopEntryIndex applications)
    : m_urlExtractor(std::move(urlExtractor)), m_applications(std::move(applications)) {}

WindowContextTracker::~WindowContextTracker() = default;

CaptureContext WindowContextTracker::currentContext() {
    std::lock_guard lock(m_mutex);
    if (x11::x11UnavailableReason())
        return CaptureContext::empty();
    if (m_connection && !m_connection->isHealthy())
        m_connection.reset();
    if (!m_connection)
        m_connection = x11::XcbConnection::open();
    if (!m_connection)
        return CaptureContext::empty();
    x11::XcbConnection& c = *m_connection;

    const std::optional<uint32_t> active = c.windowProperty(c.root(), "_NET_ACTIVE_WINDOW");
    if (!active || *active == XCB_NONE)
        return CaptureContext::empty();
    // The window may be gone by now; then it has no properties and nothing is known about it.
    x11::XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), *active), nullptr));
    if (!attributes)
        return CaptureContext::empty();

    CaptureContext context;
    context.appBundleIdentifier = c.windowClass(*active);
    if (context.appBundleIdentifier) {
        context.appName = m_applications.applicationName(*context.appBundleIdentifier);
        if (!context.appName)
            context.appName = context.appBundleIdentifier;
    }
    if (auto title = c.windowTitle(*active)) {
        const QString trimmed = title->trimmed();
        if (!trimmed.isEmpty())
            context.windowTitle = trimmed;
    }
    if (BrowserIdentity::isBrowser(context.appBundleIdentifier)) {
        BrowserWindow window;
        window.processID = c.cardinal(*active, "_NET_WM_PID").value_or(0);
        window.windowID = *active;
        window.bundleIdentifier = *context.appBundleIdentifier;
        window.title = context.windowTitle;
        if (!context.windowTitle) {
            // A browser window that cannot be inspected counts as private.
            context.isPrivateBrowsing = true;
        } else if (BrowserIdentity::titleIndicatesPrivateWindow(context.windowTitle)) {
            context.isPrivateBrowsing = true;
        } else {
            context.isPrivateBrowsing = m_urlExtractor->isPrivateWindow(window).value_or(false);
        }
        context.browserURL = m_urlExtractor->focusedURL(window);
    }
    return context;
}

} // namespace pastframe
