#include "capture/x11/WindowContextTracker.h"

#include "capture/BrowserIdentity.h"
#include "capture/x11/XcbConnection.h"

#include <xcb/xcb.h>

namespace pastframe {

namespace {

// The client window's area in root coordinates; empty when it cannot be read.
QRect rootGeometry(x11::XcbConnection& c, uint32_t window) {
    x11::XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), window), nullptr));
    x11::XcbReply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c.get(), xcb_translate_coordinates(c.get(), window, c.root(), 0, 0), nullptr));
    if (!geometry || !origin)
        return {};
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

} // namespace

WindowContextTracker::WindowContextTracker(std::unique_ptr<BrowserURLExtractor> urlExtractor,
                                           DesktopEntryIndex applications, BrowserInspectionCache::Options inspection)
    : m_inspections(std::move(urlExtractor), inspection), m_applications(std::move(applications)) {}

WindowContextTracker::~WindowContextTracker() = default;

BrowserInspectionGap WindowContextTracker::lastBrowserInspectionGap() const {
    std::lock_guard lock(m_mutex);
    return m_lastGap;
}

CaptureContext WindowContextTracker::currentContext() {
    std::lock_guard lock(m_mutex);
    m_lastGap = BrowserInspectionGap::none;
    return readContext();
}

CaptureContext WindowContextTracker::readContext() {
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
    if (!BrowserIdentity::isBrowser(context.appBundleIdentifier))
        return context;

    BrowserWindow window;
    window.processID = c.cardinal(*active, "_NET_WM_PID").value_or(0);
    window.windowID = *active;
    window.bundleIdentifier = *context.appBundleIdentifier;
    window.title = context.windowTitle;
    window.geometry = rootGeometry(c, *active);
    const bool privateByTitle = BrowserIdentity::titleIndicatesPrivateWindow(context.windowTitle);
    const std::optional<BrowserInspection> inspection = m_inspections.inspection(window);
    if (inspection) {
        context.browserURL = inspection->url;
        m_lastGap = privateByTitle ? BrowserInspectionGap::none : inspection->gap;
    }
    // Unknown counts as private: a private window must never be recorded for want of knowing.
    context.isPrivateBrowsing = privateByTitle || !inspection || inspection->isPrivate.value_or(true);
    return context;
}

} // namespace pastframe
