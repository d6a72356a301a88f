#include "capture/x11/StalePixelWatcher.h"

#include "capture/x11/XcbConnection.h"
#include "engine/base/AppLogger.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

namespace pastframe::x11 {

namespace {

QRect outerRect(int16_t x, int16_t y, uint16_t width, uint16_t height, uint16_t border) {
    return QRect(x, y, width + 2 * border, height + 2 * border);
}

// Sequence numbers grow modulo 2^32: `a` came before `b`.
bool before(uint32_t a, uint32_t b) {
    return int32_t(a - b) < 0;
}

} // namespace

std::unique_ptr<StalePixelWatcher> StalePixelWatcher::start() {
    auto connection = XcbConnection::open();
    if (!connection)
        return nullptr;
    std::unique_ptr<StalePixelWatcher> watcher(new StalePixelWatcher(std::move(connection)));
    if (!watcher->watch())
        return nullptr;
    watcher->m_thread = std::thread([raw = watcher.get()] { raw->run(); });
    return watcher;
}

StalePixelWatcher::StalePixelWatcher(std::unique_ptr<XcbConnection> connection)
    : m_connection(std::move(connection)), m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StalePixelWatcher::~StalePixelWatcher() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

bool StalePixelWatcher::isHealthy() const {
    return !m_broken && m_connection->isHealthy();
}

bool StalePixelWatcher::watch() {
    if (m_wakeFd < 0)
        return false;
    xcb_connection_t* c = m_connection->get();
    const uint32_t root = m_connection->root();
    const uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    XcbReply<xcb_generic_error_t> refused(
        xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, mask)));
    if (refused)
        return false;
    m_compositorSelection = m_connection->atom(("_NET_WM_CM_S" + std::to_string(m_connection->screenNumber())).c_str());

    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
    if (damage && damage->present) {
        XcbReply<xcb_damage_query_version_reply_t> version(
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        if (version) {
            const uint32_t id = xcb_generate_id(c);
            // Every drawing on the screen, one rectangle per report, in the order it happened with
            // respect to the stacking changes.
            XcbReply<xcb_generic_error_t> error(
                xcb_request_check(c, xcb_damage_create_checked(c, id, root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES)));
            if (!error)
                m_damageEvent = uint8_t(damage->first_event + XCB_DAMAGE_NOTIFY);
        }
    }
    if (m_damageEvent == 0)
        qCInfo(AppLogger::capture()) << "The X server reports no repaints (no Damage extension): areas a hidden "
                                        "window left are painted over in the next screenshot only";

    // Notifications sent before the tree was read are in it already.
    const xcb_query_tree_cookie_t treeCookie = xcb_query_tree(c, root);
    m_firstSequence = treeCookie.sequence;
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, nullptr));
    if (!tree)
        return false;
    const auto* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (int i = 0; i < count; ++i) {
        attributeCookies.push_back(xcb_get_window_attributes(c, children[i]));
        geometryCookies.push_back(xcb_get_geometry(c, children[i]));
    }
    std::vector<StalePixels::Window> windows;
    for (int i = 0; i < count; ++i) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, attributeCookies[size_t(i)], nullptr));
        XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookies[size_t(i)], nullptr));
        if (!attributes || !geometry)
            continue; // gone meanwhile
        windows.push_back(
            {children[i],
             outerRect(geometry->x, geometry->y, geometry->width, geometry->height, geometry->border_width),
             attributes->map_state != XCB_MAP_STATE_UNMAPPED, attributes->_class != XCB_WINDOW_CLASS_INPUT_ONLY});
    }
    std::vector<StalePixels::Drawn> drawn = drawnByTheirPrograms(windows);
    {
        std::lock_guard lock(m_mutex);
        const xcb_screen_t* screen = m_connection->screen();
        m_pixels.reset(std::move(windows), QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels));
    }
    askEveryWindowToRepaint(std::move(drawn));
    return true;
}

std::vector<StalePixels::Drawn>
StalePixelWatcher::drawnByTheirPrograms(const std::vector<StalePixels::Window>& topLevels) {
    // Level by level down each shown window's tree, the requests of a level sent together. A
    // window manager's frame draws nothing on exposure (the server paints its decorations from
    // their backgrounds); the program's window inside it does.
    xcb_connection_t* c = m_connection->get();
    struct Pending {
        size_t topLevel;
        uint32_t window;
        QPoint parentOrigin; // of the parent's inside, in root coordinates
    };
    std::vector<StalePixels::Drawn> drawn;
    std::vector<Pending> level;
    for (const StalePixels::Window& window : topLevels)
        if (window.mapped && window.drawable) {
            level.push_back({drawn.size(), window.id, QPoint()});
            drawn.push_back({window.id, QRegion()});
        }
    while (!level.empty()) {
        std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
        std::vector<xcb_get_geometry_cookie_t> geometryCookies;
        std::vector<xcb_query_tree_cookie_t> treeCookies;
        for (const Pending& pending : level) {
            attributeCookies.push_back(xcb_get_window_attributes(c, pending.window));
            geometryCookies.push_back(xcb_get_geometry(c, pending.window));
            treeCookies.push_back(xcb_query_tree(c, pending.window));
        }
        std::vector<Pending> next;
        for (size_t i = 0; i < level.size(); ++i) {
            XcbReply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, attributeCookies[i], nullptr));
            XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookies[i], nullptr));
            XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookies[i], nullptr));
            if (!attributes || !geometry || !tree || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
                attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
                continue;
            const QPoint inside = level[i].parentOrigin +
                                  QPoint(geometry->x + geometry->border_width, geometry->y + geometry->border_width);
            if (attributes->all_event_masks & XCB_EVENT_MASK_EXPOSURE) {
                // Its children lie inside it.
                drawn[level[i].topLevel].area += QRect(inside, QSize(geometry->width, geometry->height));
                continue;
            }
            const auto* children = xcb_query_tree_children(tree.get());
            for (int child = 0; child < xcb_query_tree_children_length(tree.get()); ++child)
                next.push_back({level[i].topLevel, children[child], inside});
        }
        level = std::move(next);
    }
    std::erase_if(drawn, [](const StalePixels::Drawn& window) { return window.area.isEmpty(); });
    return drawn;
}

void StalePixelWatcher::askEveryWindowToRepaint(std::vector<StalePixels::Drawn> drawn) {
    // Until the watching began nothing said what changed hands, so the whole screen counts as
    // unknown until drawn anew. A window over all of it, shown and taken away at once, has every
    // window repaint what it shows (the server paints backgrounds at once, programs theirs when
    // they get to it); it draws nothing itself, having no background.
    xcb_connection_t* c = m_connection->get();
    const xcb_screen_t* screen = m_connection->screen();
    const uint32_t cover = xcb_generate_id(c);
    const uint32_t values[] = {1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, cover);
    const xcb_void_cookie_t taken = xcb_destroy_window(c, cover);
    {
        // The server paints the backgrounds while it takes the cover away: its reports carry the
        // sequence number of that request, a program's drawing a later one.
        std::lock_guard lock(m_mutex);
        m_coverTaken = taken.sequence;
        if (m_damageEvent != 0)
            m_pixels.awaitDrawing(std::move(drawn));
    }
    // What the server painted at once counts before the first screenshot.
    XcbReply<xcb_get_input_focus_reply_t> done(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::lock_guard lock(m_mutex);
    drain(true);
    m_askedToRepaint = std::chrono::steady_clock::now();
    m_awaitingDrawing = true;
}

void StalePixelWatcher::waitForWindowsToDraw() {
    if (!m_awaitingDrawing)
        return;
    constexpr std::chrono::milliseconds kLook{10};
    const bool watched = m_damageEvent != 0;
    const auto limit = m_askedToRepaint + (watched ? kDrawingLimit : kDrawingPauseUnwatched);
    while (isHealthy()) {
        size_t notDrawn = 0;
        {
            std::lock_guard lock(m_mutex);
            drain(true);
            notDrawn = watched ? m_pixels.notYetDrawn().size() : 1;
        }
        if (notDrawn == 0)
            break;
        if (std::chrono::steady_clock::now() >= limit) {
            if (watched)
                qCInfo(AppLogger::capture(),
                       "%zu window(s) had not drawn themselves again %lld ms after the watching of the screen "
                       "began; recording them as they show",
                       notDrawn, qint64(kDrawingLimit.count()));
            break;
        }
        std::this_thread::sleep_for(kLook);
    }
    m_awaitingDrawing = false;
    {
        std::lock_guard lock(m_mutex);
        m_pixels.stopAwaitingDrawing();
    }
    qCDebug(AppLogger::capture(), "The first screenshot waited %lld ms for the windows to draw themselves again",
            qint64(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                         m_askedToRepaint)
                       .count()));
}

void StalePixelWatcher::run() {
    // A busy screen draws thousands of times a second: read the reports in batches, not one wake-up
    // each. A capture reads what is pending itself, so the pause never delays an answer.
    constexpr int kBatchPauseMs = 20;
    const int fd = xcb_get_file_descriptor(m_connection->get());
    while (true) {
        {
            std::lock_guard lock(m_mutex);
            drain(true);
        }
        if (!m_connection->isHealthy()) {
            m_broken = true;
            return;
        }
        pollfd stop{m_wakeFd, POLLIN, 0};
        if (::poll(&stop, 1, kBatchPauseMs) > 0)
            return;
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            m_broken = true;
            return;
        }
        if (fds[1].revents != 0)
            return;
    }
}

void StalePixelWatcher::drain(bool readSocket) {
    xcb_connection_t* c = m_connection->get();
    while (true) {
        XcbReply<xcb_generic_event_t> event(readSocket ? xcb_poll_for_event(c) : xcb_poll_for_queued_event(c));
        if (!event)
            return;
        if (!before(event->full_sequence, m_firstSequence))
            handle(event.get());
    }
}

void StalePixelWatcher::handle(const void* raw) {
    const auto* event = static_cast<const xcb_generic_event_t*>(raw);
    const uint8_t type = event->response_type & 0x7f;
    const uint32_t root = m_connection->root();
    xcb_connection_t* c = m_connection->get();
    if (m_damageEvent != 0 && type == m_damageEvent) {
        const auto* damage = static_cast<const xcb_damage_notify_event_t*>(raw);
        const QRect area(damage->area.x, damage->area.y, damage->area.width, damage->area.height);
        if (before(m_coverTaken, event->full_sequence))
            m_pixels.repainted(area);
        else
            m_pixels.backgroundPainted(area);
        return;
    }
    switch (type) {
    case XCB_CREATE_NOTIFY: {
        const auto* e = static_cast<const xcb_create_notify_event_t*>(raw);
        if (e->parent != root)
            return;
        // Whether it can show anything is not in the notification; an input-only window must not
        // count as covering what is under it.
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, e->window), nullptr));
        m_pixels.created(e->window, outerRect(e->x, e->y, e->width, e->height, e->border_width),
                         !attributes || attributes->_class != XCB_WINDOW_CLASS_INPUT_ONLY);
        return;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* e = static_cast<const xcb_destroy_notify_event_t*>(raw);
        if (e->event == root)
            m_pixels.destroyed(e->window);
        return;
    }
    case XCB_MAP_NOTIFY: {
        const auto* e = static_cast<const xcb_map_notify_event_t*>(raw);
        if (e->event == root)
            m_pixels.mapped(e->window);
        return;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto* e = static_cast<const xcb_unmap_notify_event_t*>(raw);
        if (e->event == root)
            m_pixels.unmapped(e->window);
        return;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* e = static_cast<const xcb_configure_notify_event_t*>(raw);
        if (e->event == root && e->window != root)
            m_pixels.configured(e->window, outerRect(e->x, e->y, e->width, e->height, e->border_width),
                                e->above_sibling);
        return;
    }
    case XCB_CIRCULATE_NOTIFY: {
        const auto* e = static_cast<const xcb_circulate_notify_event_t*>(raw);
        if (e->event == root)
            m_pixels.circulated(e->window, e->place == XCB_PLACE_ON_TOP);
        return;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto* e = static_cast<const xcb_reparent_notify_event_t*>(raw);
        if (e->event != root)
            return;
        if (e->parent != root) {
            m_pixels.departed(e->window);
            return;
        }
        const auto attributesCookie = xcb_get_window_attributes(c, e->window);
        const auto geometryCookie = xcb_get_geometry(c, e->window);
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
        XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
        if (!geometry)
            return; // gone already; its destruction follows
        // A reparented window is unmapped first and mapped again afterwards: MapNotify follows.
        m_pixels.arrived({e->window, outerRect(e->x, e->y, geometry->width, geometry->height, geometry->border_width),
                          false, !attributes || attributes->_class != XCB_WINDOW_CLASS_INPUT_ONLY});
        return;
    }
    case XCB_GRAVITY_NOTIFY:
    default:
        return;
    }
}

void StalePixelWatcher::beginCapture() {
    std::lock_guard lock(m_mutex);
    drain(true);
    m_pixels.beginCapture();
}

std::vector<StalePixels::Leftover> StalePixelWatcher::endCapture() {
    // Everything the server did before it answers this came before the answer on this connection,
    // the screenshot included. The question itself: a compositing manager keeps every window's
    // pixels apart and composes the screen from them, so nothing stale can show.
    xcb_connection_t* c = m_connection->get();
    XcbReply<xcb_get_selection_owner_reply_t> compositor(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, m_compositorSelection), nullptr));
    if (!compositor)
        m_broken = true;
    std::lock_guard lock(m_mutex);
    drain(false);
    std::vector<StalePixels::Leftover> result = m_pixels.endCapture();
    if (m_damageEvent == 0)
        m_pixels.repainted(QRect(-32768, -32768, 65536, 65536));
    if (compositor && compositor->owner != XCB_NONE)
        return {};
    return result;
}

} // namespace pastframe::x11
