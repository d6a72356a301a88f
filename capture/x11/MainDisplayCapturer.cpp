#include "capture/x11/MainDisplayCapturer.h"

#include "capture/BrowserIdentity.h"
#include "capture/procfs/ProcBrowserProcesses.h"
#include "capture/x11/OpenBrowserWindows.h"
#include "capture/x11/ServedWindowMemory.h"
#include "capture/x11/StalePixelWatcher.h"
#include "capture/x11/WindowStack.h"
#include "capture/x11/X11CaptureError.h"
#include "capture/x11/XcbConnection.h"
#include "engine/ApplicationExclusions.h"
#include "engine/base/AppInfo.h"
#include "engine/base/AppLogger.h"

#include <QPainter>
#include <algorithm>
#include <cstring>
#include <functional>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <unordered_map>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace pastframe {

using x11::X11CaptureError;
using x11::X11UnavailableError;
using x11::XcbConnection;
using x11::XcbReply;

namespace {

// A System V shared-memory segment attached to this process and to the X server.
class SharedImageSegment {
public:
    static std::unique_ptr<SharedImageSegment> create(XcbConnection& connection, size_t size) {
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0)
            return nullptr;
        void* address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return nullptr;
        }
        const uint32_t segment = xcb_generate_id(connection.get());
        XcbReply<xcb_generic_error_t> error(
            xcb_request_check(connection.get(), xcb_shm_attach_checked(connection.get(), segment, uint32_t(id), 0)));
        // Removed now: the kernel frees it once both sides detach, even if this process dies.
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            shmdt(address);
            return nullptr;
        }
        return std::unique_ptr<SharedImageSegment>(new SharedImageSegment(connection, segment, address, size));
    }
    ~SharedImageSegment() {
        if (m_connection.isHealthy())
            xcb_shm_detach(m_connection.get(), m_segment);
        shmdt(m_address);
    }
    uint32_t segment() const { return m_segment; }
    const uint8_t* data() const { return static_cast<const uint8_t*>(m_address); }
    size_t size() const { return m_size; }

private:
    SharedImageSegment(XcbConnection& connection, uint32_t segment, void* address, size_t size)
        : m_connection(connection), m_segment(segment), m_address(address), m_size(size) {}
    XcbConnection& m_connection;
    uint32_t m_segment;
    void* m_address;
    size_t m_size;
};

// Copies X pixels (32 bits per pixel, 0x00RRGGBB in the server's byte order) into an opaque image.
QImage imageFromPixels(const uint8_t* pixels, int width, int height, bool msbFirst) {
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    for (int y = 0; y < height; ++y) {
        const auto* source = reinterpret_cast<const uint32_t*>(pixels + size_t(y) * size_t(width) * 4);
        auto* target = reinterpret_cast<uint32_t*>(image.scanLine(y));
        if (msbFirst == (Q_BYTE_ORDER == Q_BIG_ENDIAN)) {
            for (int x = 0; x < width; ++x)
                target[x] = source[x] | 0xff000000u;
        } else {
            for (int x = 0; x < width; ++x)
                target[x] = __builtin_bswap32(source[x]) | 0xff000000u;
        }
    }
    return image;
}

} // namespace

struct MainDisplayCapturer::State {
    std::unique_ptr<XcbConnection> connection;
    std::unique_ptr<SharedImageSegment> segment;
    std::unique_ptr<x11::StalePixelWatcher> stale;
    bool staleUnwatched = false;
    std::unordered_map<uint32_t, bool> earlierVerdicts;
    // Whether a screenshot has waited for the browser windows that showed to be inspected.
    bool browsersInspected = false;
    bool shmChecked = false;
    bool hasShm = false;
    bool randrChecked = false;
    bool hasRandr = false;
    bool xfixesChecked = false;
    bool hasXfixes = false;

    XcbConnection& connect() {
        if (connection && !connection->isHealthy()) {
            qCWarning(AppLogger::capture()) << "X server connection broke; reconnecting";
            segment.reset();
            connection.reset();
            stale.reset();
            shmChecked = randrChecked = xfixesChecked = false;
        }
        if (!connection) {
            connection = XcbConnection::open();
            if (!connection)
                throw X11UnavailableError(OstrelCaptureError::Code::screenRecordingPermissionRequired,
                                          QStringLiteral("the X display could not be opened"));
        }
        return *connection;
    }

    bool extensionPresent(xcb_extension_t* extension) {
        const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection->get(), extension);
        return data && data->present;
    }

    Display mainDisplay() {
        XcbConnection& c = connect();
        if (!randrChecked) {
            randrChecked = true;
            hasRandr = extensionPresent(&xcb_randr_id);
            if (hasRandr) {
                XcbReply<xcb_randr_query_version_reply_t> version(
                    xcb_randr_query_version_reply(c.get(), xcb_randr_query_version(c.get(), 1, 5), nullptr));
                hasRandr = version && (version->major_version > 1 || version->minor_version >= 3);
            }
        }
        const xcb_screen_t* screen = c.screen();
        if (!hasRandr)
            return {c.root(), QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels)};

        auto resourcesCookie = xcb_randr_get_screen_resources_current(c.get(), c.root());
        auto primaryCookie = xcb_randr_get_output_primary(c.get(), c.root());
        XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(
            xcb_randr_get_screen_resources_current_reply(c.get(), resourcesCookie, nullptr));
        XcbReply<xcb_randr_get_output_primary_reply_t> primary(
            xcb_randr_get_output_primary_reply(c.get(), primaryCookie, nullptr));
        if (!resources)
            throw X11CaptureError(X11CaptureError::Code::connectionLost);
        const xcb_timestamp_t timestamp = resources->config_timestamp;

        auto displayOf = [&](xcb_randr_output_t output) -> std::optional<Display> {
            XcbReply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
                c.get(), xcb_randr_get_output_info(c.get(), output, timestamp), nullptr));
            if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == XCB_NONE)
                return std::nullopt;
            XcbReply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
                c.get(), xcb_randr_get_crtc_info(c.get(), info->crtc, timestamp), nullptr));
            if (!crtc || crtc->width == 0 || crtc->height == 0)
                return std::nullopt;
            return Display{output, QRect(crtc->x, crtc->y, crtc->width, crtc->height)};
        };
        if (primary && primary->output != XCB_NONE)
            if (auto display = displayOf(primary->output))
                return *display;
        const auto* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
        const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
        for (int i = 0; i < count; ++i)
            if (auto display = displayOf(outputs[i]))
                return *display;
        throw X11UnavailableError(OstrelCaptureError::Code::noShareableDisplay,
                                  QStringLiteral("no connected RandR output"));
    }

    // Started with the first capture, and again after its connection broke.
    x11::StalePixelWatcher* watcher() {
        if (stale && !stale->isHealthy()) {
            qCWarning(AppLogger::capture()) << "The watch over repaints lost its X connection; starting it again";
            stale.reset();
        }
        if (!stale) {
            stale = x11::StalePixelWatcher::start();
            if (!stale && !staleUnwatched)
                qCWarning(AppLogger::capture())
                    << "Cannot watch the screen's repaints: pixels a hidden window leaves behind may be recorded";
            staleUnwatched = !stale;
        }
        return stale.get();
    }

    void checkPixelFormat() {
        const xcb_setup_t* setup = xcb_get_setup(connection->get());
        const xcb_screen_t* screen = connection->screen();
        bool bpp32 = false;
        for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
            if (it.data->depth == screen->root_depth)
                bpp32 = it.data->bits_per_pixel == 32;
        bool rgb = false;
        for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths))
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
                if (visuals.data->visual_id == screen->root_visual)
                    rgb = visuals.data->red_mask == 0xff0000 && visuals.data->green_mask == 0xff00 &&
                          visuals.data->blue_mask == 0xff;
        if (!bpp32 || !rgb || (screen->root_depth != 24 && screen->root_depth != 32))
            throw X11CaptureError(X11CaptureError::Code::unsupportedPixelFormat);
    }

    QImage grab(const QRect& rect) {
        XcbConnection& c = *connection;
        const bool msbFirst = xcb_get_setup(c.get())->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
        if (!shmChecked) {
            shmChecked = true;
            hasShm = extensionPresent(&xcb_shm_id);
            checkPixelFormat();
        }
        const size_t bytes = size_t(rect.width()) * size_t(rect.height()) * 4;
        if (hasShm && (!segment || segment->size() != bytes)) {
            segment.reset();
            segment = SharedImageSegment::create(c, bytes);
            if (!segment) {
                // A remote display, or no shared memory for us: the plain request still works.
                qCInfo(AppLogger::capture()) << "Shared-memory screen grab unavailable; using GetImage";
                hasShm = false;
            }
        }
        if (hasShm) {
            XcbReply<xcb_generic_error_t> error;
            xcb_generic_error_t* rawError = nullptr;
            XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
                c.get(),
                xcb_shm_get_image(c.get(), c.root(), int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()),
                                  uint16_t(rect.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->segment(), 0),
                &rawError));
            error.reset(rawError);
            if (!reply)
                throw X11CaptureError(c.isHealthy() ? X11CaptureError::Code::grabFailed
                                                    : X11CaptureError::Code::connectionLost);
            return imageFromPixels(segment->data(), rect.width(), rect.height(), msbFirst);
        }
        xcb_generic_error_t* rawError = nullptr;
        XcbReply<xcb_get_image_reply_t> reply(
            xcb_get_image_reply(c.get(),
                                xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, c.root(), int16_t(rect.x()),
                                              int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height()), ~0u),
                                &rawError));
        XcbReply<xcb_generic_error_t> error(rawError);
        if (!reply || size_t(xcb_get_image_data_length(reply.get())) < bytes)
            throw X11CaptureError(c.isHealthy() ? X11CaptureError::Code::grabFailed
                                                : X11CaptureError::Code::connectionLost);
        return imageFromPixels(xcb_get_image_data(reply.get()), rect.width(), rect.height(), msbFirst);
    }

    void drawCursor(QImage& image, const QRect& rect) {
        XcbConnection& c = *connection;
        if (!xfixesChecked) {
            xfixesChecked = true;
            hasXfixes = extensionPresent(&xcb_xfixes_id);
            if (hasXfixes) {
                // XFixes answers nothing until the client announced its version.
                XcbReply<xcb_xfixes_query_version_reply_t> version(
                    xcb_xfixes_query_version_reply(c.get(), xcb_xfixes_query_version(c.get(), 4, 0), nullptr));
                hasXfixes = version && version->major_version >= 1;
            }
        }
        if (!hasXfixes)
            return;
        XcbReply<xcb_xfixes_get_cursor_image_reply_t> cursor(
            xcb_xfixes_get_cursor_image_reply(c.get(), xcb_xfixes_get_cursor_image(c.get()), nullptr));
        if (!cursor || cursor->width == 0 || cursor->height == 0)
            return;
        // XFixes hands premultiplied ARGB, one 32-bit value per pixel in host order.
        const QImage pointer(reinterpret_cast<const uchar*>(xcb_xfixes_get_cursor_image_cursor_image(cursor.get())),
                             cursor->width, cursor->height, int(cursor->width) * 4,
                             QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        painter.drawImage(QPoint(cursor->x - cursor->xhot - rect.x(), cursor->y - cursor->yhot - rect.y()), pointer);
    }
};

OwnWindows OwnWindows::thisProgram() {
    return {AppInfo::bundleIdentifier(), uint32_t(::getpid())};
}

MainDisplayCapturer::MainDisplayCapturer(const Clock& clock, std::shared_ptr<KnownPrivateWindows> privateWindows,
                                         OwnWindows own, std::unique_ptr<BrowserProcesses> processes,
                                         std::shared_ptr<x11::ServedWindowMemory> servedWindows)
    : m_clock(clock), m_state(std::make_unique<State>()), m_privateWindows(std::move(privateWindows)),
      m_own(std::move(own)),
      m_processes(processes ? std::move(processes) : std::make_unique<procfs::ProcBrowserProcesses>()),
      m_servedWindows(servedWindows ? std::move(servedWindows) : std::make_shared<x11::ServedWindowMemory>()) {}

MainDisplayCapturer::~MainDisplayCapturer() = default;

MainDisplayCapturer::Display MainDisplayCapturer::mainDisplay() {
    std::lock_guard lock(m_mutex);
    if (auto reason = x11::x11UnavailableReason())
        throw X11UnavailableError(OstrelCaptureError::Code::screenRecordingPermissionRequired, *reason);
    return m_state->mainDisplay();
}

namespace {

QSet<QString> withOwnClass(QSet<QString> excluded, const OwnWindows& own) {
    if (!own.className.isEmpty())
        excluded.insert(own.className);
    return excluded;
}

// Which windows a capture leaves out: the program's own, an excluded application's, and a private
// browser window's when those are left out.
class WindowFilter {
public:
    WindowFilter(const ScreenCaptureOptions& options, const OwnWindows& own, KnownPrivateWindows* privateWindows)
        : m_options(options), m_own(own), m_excluded(withOwnClass(options.excludedBundleIdentifiers, own)),
          m_leavesOutAnything(
              options.excludePrivateBrowsing ||
              !ApplicationExclusions::ExcludedApplications(options.excludedBundleIdentifiers).isEmpty()),
          m_privateWindows(privateWindows) {}

    bool filters() const { return !m_excluded.isEmpty() || m_options.excludePrivateBrowsing; }
    bool hides(const x11::StackedWindow& window) const {
        // What the window walk did not look into may be any window, one to be left out too.
        if (window.unexplored)
            return filters();
        return hidesWhateverItsPrivateState(window) || isPrivate(window);
    }
    bool isPrivate(const x11::StackedWindow& window) const {
        if (!m_options.excludePrivateBrowsing)
            return false;
        // Fail closed: a title that says private hides the window whatever its class.
        if (BrowserIdentity::windowLooksPrivate(window.bundleIdentifier, window.title))
            return true;
        // Another program's dialog shows what the browser window it serves gave it, and nothing tells
        // whose page that was once that window is gone.
        if (window.lostServedBrowserWindow)
            return true;
        if (window.servedBrowserWindow)
            return browserWindowIsPrivate(*window.servedBrowserWindow);
        if (!x11::isBrowserWindow(window))
            return false;
        if (!window.browser || window.browser->alwaysPrivate)
            return true;
        if (const auto judged = m_privateByTies.find(window.client); judged != m_privateByTies.end())
            return judged->second;
        // Asking about a window not known yet has it inspected for the next capture; the answer
        // never waits.
        return !m_privateWindows || m_privateWindows->knownPrivateState(*window.browser).value_or(true);
    }
    // Judges the browsers' windows of a listing that say nothing of themselves (Page Info, a
    // download dialog), and those that other programs' dialogs serve, by the window they serve, or
    // by every window of their browser.
    void judgeByTies(x11::XcbConnection& connection, const std::vector<x11::StackedWindow>& windows,
                     BrowserProcesses& processes) {
        if (!m_options.excludePrivateBrowsing)
            return;
        std::vector<uint32_t> clients;
        const auto add = [&](uint32_t client) {
            if (std::find(clients.begin(), clients.end(), client) == clients.end())
                clients.push_back(client);
        };
        for (const x11::StackedWindow& window : windows) {
            if (window.client && window.bundleIdentifier && window.browser)
                add(window.client);
            if (window.servedBrowserWindow)
                add(window.servedBrowserWindow->windowID);
        }
        for (const auto& [client, isPrivate] : x11::privateByTies(connection, processes, m_privateWindows, clients))
            m_privateByTies[client] = isPrivate;
    }
    // The browser window whose inspection alone decides whether the window is left out.
    std::optional<BrowserWindow> awaitsInspection(const x11::StackedWindow& window) const {
        if (!m_options.excludePrivateBrowsing || !m_privateWindows || !window.browser ||
            window.browser->alwaysPrivate || !x11::isBrowserWindow(window) ||
            BrowserIdentity::windowLooksPrivate(window.bundleIdentifier, window.title) ||
            hidesWhateverItsPrivateState(window))
            return std::nullopt;
        return window.browser;
    }
    // Has the browser windows that show inspected, and waits for the answers up to `limit`.
    void awaitInspectionsOfShownBrowsers(const std::vector<x11::StackedWindow>& windows, const QRect& screen,
                                         std::chrono::milliseconds limit) const {
        std::vector<BrowserWindow> shown;
        x11::screenLayoutOf(windows, screen, [&](const x11::StackedWindow& window) {
            if (std::optional<BrowserWindow> browser = awaitsInspection(window))
                shown.push_back(std::move(*browser));
            return false;
        });
        if (shown.empty())
            return;
        if (const size_t uninspected = m_privateWindows->awaitInspections(shown, limit))
            qCInfo(AppLogger::privacy(),
                   "%zu browser window(s) were not inspected within %lld ms; the first screenshot leaves them black",
                   uninspected, qint64(limit.count()));
    }

private:
    // A browser window that another program's dialog serves, listed or not (minimised behind its
    // dialog): as private as it is when listed.
    bool browserWindowIsPrivate(const BrowserWindow& window) const {
        if (BrowserIdentity::windowLooksPrivate(window.bundleIdentifier, window.title) || window.alwaysPrivate)
            return true;
        if (const auto judged = m_privateByTies.find(window.windowID); judged != m_privateByTies.end())
            return judged->second;
        return !m_privateWindows || m_privateWindows->knownPrivateState(window).value_or(true);
    }
    bool hidesWhateverItsPrivateState(const x11::StackedWindow& window) const {
        // The program's windows by their process here; by their class, which is among the
        // excluded ones, below, together with whatever belongs to one of them.
        if (m_own.processID && (window.processID == m_own.processID || window.connectionProcessID == m_own.processID))
            return true;
        if (m_excluded.excludesWindow(window.bundleIdentifier, window.instanceName))
            return true;
        // Fail closed: a dialog whose window went before anything was known of it may show what an
        // excluded application's or a private window gave it.
        if (window.servesUnknownWindow && m_leavesOutAnything)
            return true;
        // A window without a class of its own goes with the most private of its possible owners.
        if (m_excluded.excludesAny(window.possibleOwners) || m_excluded.excludesAny(window.possibleOwnerInstanceNames))
            return true;
        if (m_options.excludePrivateBrowsing && !window.bundleIdentifier) {
            if (window.browserProcess)
                return true;
            for (const QString& owner : window.possibleOwners)
                if (BrowserIdentity::isBrowser(owner))
                    return true;
        }
        return false;
    }

    const ScreenCaptureOptions& m_options;
    const OwnWindows& m_own;
    const ApplicationExclusions::ExcludedApplications m_excluded;
    // Whether the user leaves anything out: private windows, or an application (the program's own
    // windows, always left out, aside).
    const bool m_leavesOutAnything;
    KnownPrivateWindows* m_privateWindows;
    // By client window, from the latest listing that judged it.
    std::unordered_map<uint32_t, bool> m_privateByTies;
};

struct SteadyGrab {
    QImage image;
    ScreenLayout layout;
};

// What a capture's window lists said about each window, for the areas that still show a window
// that has gone from there.
using Verdicts = std::unordered_map<uint32_t, bool>;

// The windows are listed around the grab. When the two lists disagree something moved meanwhile:
// try again, and the last time hold the server still so that nothing can move during the grab.
// Without anything to hide a moved window costs only a line read twice or missed, not worth a retry.
SteadyGrab grabWhileStill(xcb_connection_t* connection, bool filtering, const std::function<ScreenLayout()>& layoutNow,
                          const std::function<QImage()>& grab, const std::function<void()>& beforeFirstGrab) {
    constexpr int kAttempts = 3;
    SteadyGrab result;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const bool holdServer = filtering && attempt == kAttempts;
        if (holdServer)
            xcb_grab_server(connection);
        const ScreenLayout before = layoutNow();
        if (attempt == 1 && beforeFirstGrab)
            beforeFirstGrab();
        try {
            result.image = grab();
        } catch (...) {
            if (holdServer)
                xcb_ungrab_server(connection);
            throw;
        }
        result.layout = layoutNow();
        if (holdServer) {
            xcb_ungrab_server(connection);
            xcb_flush(connection);
        }
        result.layout.masked = before.masked.united(result.layout.masked);
        if (before.masked == result.layout.masked || !filtering)
            break;
    }
    return result;
}

// The areas that still show a window which must not be recorded, in image coordinates. Whose
// pixels they show is judged by this capture's window lists, else by an earlier capture's; a
// window no capture saw may have been anything, so its pixels are painted over too.
QRegion staleAndHidden(const std::vector<x11::StalePixels::Leftover>& leftovers, const WindowFilter& filter,
                       const std::unordered_map<uint32_t, x11::StackedWindow>& listed, Verdicts& verdicts,
                       Verdicts& earlierVerdicts, const QRect& screen) {
    QRegion masked;
    for (const x11::StalePixels::Leftover& leftover : leftovers) {
        bool hidden = true;
        if (const auto judged = verdicts.find(leftover.window); judged != verdicts.end())
            hidden = judged->second;
        else if (const auto window = listed.find(leftover.window); window != listed.end())
            hidden = verdicts[leftover.window] = filter.hides(window->second);
        else if (const auto earlier = earlierVerdicts.find(leftover.window); earlier != earlierVerdicts.end())
            hidden = earlier->second;
        if (hidden)
            masked += leftover.area.intersected(screen).translated(-screen.topLeft());
    }
    // Remembered while the window is listed or its pixels linger.
    std::erase_if(earlierVerdicts, [&](const auto& entry) {
        return !listed.contains(entry.first) &&
               std::none_of(leftovers.begin(), leftovers.end(),
                            [&](const x11::StalePixels::Leftover& leftover) { return leftover.window == entry.first; });
    });
    for (const auto& [window, hidden] : verdicts)
        earlierVerdicts[window] = hidden;
    return masked;
}

// Whether a tenth or more of the window in front still shows what another window left there: raised
// a moment ago, it has not drawn itself yet, and its name would go with the other window's pixels
// and text.
bool showsAnotherWindow(const std::vector<x11::StalePixels::Leftover>& stale,
                        const std::unordered_map<uint32_t, x11::StackedWindow>& listed,
                        std::optional<uint32_t> active) {
    if (!active || stale.empty())
        return false;
    const auto front = std::find_if(listed.begin(), listed.end(), [&](const auto& entry) {
        return !entry.second.embeddedIn && (entry.second.client == *active || entry.first == *active);
    });
    if (front == listed.end() || front->second.rect.isEmpty())
        return false;
    QRegion others;
    for (const x11::StalePixels::Leftover& leftover : stale)
        if (leftover.window != front->first)
            others += leftover.area;
    int64_t shown = 0;
    for (const QRect& rect : others.intersected(front->second.rect))
        shown += int64_t(rect.width()) * rect.height();
    return shown * 10 >= int64_t(front->second.rect.width()) * front->second.rect.height();
}

void paintOverHidden(QImage& image, ScreenLayout& layout) {
    if (layout.masked.isEmpty())
        return;
    QPainter painter(&image);
    for (const QRect& rect : layout.masked)
        painter.fillRect(rect, Qt::black);
    // A window listed after the grab may lie under a region masked before it.
    for (ScreenWindow& window : layout.windows)
        window.visible -= layout.masked;
    layout.windows.removeIf([](const ScreenWindow& window) { return window.visible.isEmpty(); });
}

} // namespace

CaptureSnapshot MainDisplayCapturer::capture(const ScreenCaptureOptions& options, const CaptureContext& context) {
    std::lock_guard lock(m_mutex);
    if (auto reason = x11::x11UnavailableReason()) {
        qCWarning(AppLogger::capture()).noquote() << "Screen capture unavailable:" << *reason;
        throw X11UnavailableError(OstrelCaptureError::Code::screenRecordingPermissionRequired, *reason);
    }
    State& state = *m_state;
    XcbConnection& connection = state.connect();
    const Display display = state.mainDisplay();

    WindowFilter filter(options, m_own, m_privateWindows.get());
    m_servedWindows->forgetGoneWindows(connection);
    // Watched from the first capture on (the engine's warm-up), so that the first capture that
    // hides a window already knows what changed hands before it.
    x11::StalePixelWatcher* watcher = state.watcher();
    // Its start had every window wiped to its background: the screenshot shows them once drawn.
    if (watcher)
        watcher->waitForWindowsToDraw();
    // Likewise nothing is known yet of the browser windows behind the one in front, which would
    // leave them black until one of the next screenshots.
    if (options.excludePrivateBrowsing && !state.browsersInspected) {
        state.browsersInspected = true;
        filter.awaitInspectionsOfShownBrowsers(x11::listStackedWindows(connection, *m_processes, *m_servedWindows),
                                               display.rect, kFirstInspectionsLimit);
    }
    int privateWindows = 0;
    Verdicts verdicts;
    std::unordered_map<uint32_t, x11::StackedWindow> listed;
    // The window list serves twice: the hidden windows are painted over, and the recogniser reads
    // each of the others on its own.
    const auto layoutNow = [&] {
        privateWindows = 0;
        std::vector<x11::StackedWindow> windows = x11::listStackedWindows(connection, *m_processes, *m_servedWindows);
        filter.judgeByTies(connection, windows, *m_processes);
        ScreenLayout layout = x11::screenLayoutOf(windows, display.rect, [&](const x11::StackedWindow& window) {
            const bool hidden = filter.hides(window);
            verdicts[window.topLevel] = hidden;
            privateWindows += hidden && filter.isPrivate(window) ? 1 : 0;
            return hidden;
        });
        // What a host leaves behind may show a hidden window embedded in it.
        for (const x11::StackedWindow& window : windows)
            if (const auto verdict = verdicts.find(window.topLevel);
                window.embeddedIn && verdict != verdicts.end() && verdict->second)
                verdicts[window.embeddedIn] = true;
        for (x11::StackedWindow& window : windows)
            listed[window.topLevel] = std::move(window);
        return layout;
    };
    if (watcher)
        watcher->beginCapture();
    SteadyGrab grabbed = grabWhileStill(
        connection.get(), filter.filters(), layoutNow, [&] { return state.grab(display.rect); }, m_beforeGrab);
    bool frontWindowNotYetDrawn = false;
    if (watcher) {
        const std::vector<x11::StalePixels::Leftover> stale = watcher->endCapture();
        if (filter.filters())
            grabbed.layout.masked +=
                staleAndHidden(stale, filter, listed, verdicts, state.earlierVerdicts, display.rect);
        frontWindowNotYetDrawn = showsAnotherWindow(stale, listed, context.windowID);
    }
    if (grabbed.image.isNull() || grabbed.image.width() < 1 || grabbed.image.height() < 1)
        throw OstrelCaptureError(OstrelCaptureError::Code::emptyDisplayImage);

    if (privateWindows > 0)
        qCDebug(AppLogger::privacy()).noquote()
            << QStringLiteral("Excluding %1 private browser window(s) from capture").arg(privateWindows);
    paintOverHidden(grabbed.image, grabbed.layout);
    if (options.includeCursor)
        state.drawCursor(grabbed.image, display.rect);
    return CaptureSnapshot{std::move(grabbed.image),  m_clock.now(),         display.displayID, context,
                           std::move(grabbed.layout), frontWindowNotYetDrawn};
}

} // namespace pastframe
