#include "capture/x11/OpenBrowserWindows.h"

#include "capture/BrowserIdentity.h"
#include "capture/x11/WindowStack.h"
#include "capture/x11/XcbConnection.h"

#include <set>
#include <xcb/res.h>
#include <xcb/xcb.h>

namespace pastframe::x11 {

namespace {

struct Kind {
    bool speaksForItself = false;
    uint32_t transientFor = 0;
};

// What a window says of its kind and of the window it serves.
class KindQuery {
public:
    explicit KindQuery(XcbConnection& connection)
        : m_connection(connection), m_role(connection.atom("WM_WINDOW_ROLE")),
          m_type(connection.atom("_NET_WM_WINDOW_TYPE")), m_normal(connection.atom("_NET_WM_WINDOW_TYPE_NORMAL")) {}

    struct Cookies {
        xcb_get_property_cookie_t role;
        xcb_get_property_cookie_t type;
        xcb_get_property_cookie_t transientFor;
    };
    Cookies ask(uint32_t window) const {
        xcb_connection_t* c = m_connection.get();
        return {xcb_get_property(c, 0, window, m_role, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                xcb_get_property(c, 0, window, m_type, XCB_ATOM_ATOM, 0, 1),
                xcb_get_property(c, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1)};
    }
    Kind read(const Cookies& cookies) const {
        xcb_connection_t* c = m_connection.get();
        XcbReply<xcb_get_property_reply_t> role(xcb_get_property_reply(c, cookies.role, nullptr));
        XcbReply<xcb_get_property_reply_t> type(xcb_get_property_reply(c, cookies.type, nullptr));
        XcbReply<xcb_get_property_reply_t> transientFor(xcb_get_property_reply(c, cookies.transientFor, nullptr));
        std::optional<QByteArray> roleName;
        if (role && role->type != XCB_ATOM_NONE && role->format == 8)
            roleName = QByteArray(static_cast<const char*>(xcb_get_property_value(role.get())),
                                  std::max(xcb_get_property_value_length(role.get()), 0));
        // The first type is the one the window prefers; a window that names none is a normal one.
        const std::optional<uint32_t> firstType = cardinalOf(type.get());
        const bool normalType = !type || type->type == XCB_ATOM_NONE || firstType == m_normal;
        Kind kind;
        kind.speaksForItself = BrowserWindowOwnership::speaksForItself(roleName, normalType);
        if (const std::optional<uint32_t> owner = cardinalOf(transientFor.get());
            owner && *owner != XCB_NONE && *owner != m_connection.root())
            kind.transientFor = *owner;
        return kind;
    }

    static std::optional<uint32_t> cardinalOf(xcb_get_property_reply_t* reply) {
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply) < 4)
            return std::nullopt;
        return *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    }

private:
    XcbConnection& m_connection;
    uint32_t m_role;
    uint32_t m_type;
    uint32_t m_normal;
};

// The processes of the server's local connections, by the first id of each connection's range.
std::map<uint32_t, uint32_t> connectionProcesses(xcb_connection_t* c, xcb_res_query_client_ids_cookie_t cookie) {
    std::map<uint32_t, uint32_t> processes;
    XcbReply<xcb_res_query_client_ids_reply_t> reply(xcb_res_query_client_ids_reply(c, cookie, nullptr));
    if (!reply)
        return processes;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem; xcb_res_client_id_value_next(&it))
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) >= 1)
            processes[it.data->spec.client] = *xcb_res_client_id_value_value(it.data);
    return processes;
}

} // namespace

std::vector<OpenBrowserWindow> openBrowserWindows(XcbConnection& connection, BrowserProcesses& processes,
                                                  const std::vector<uint32_t>& alsoClients) {
    xcb_connection_t* c = connection.get();
    const KindQuery kinds(connection);
    const uint32_t pidAtom = connection.atom("_NET_WM_PID");
    const auto clientListCookie =
        xcb_get_property(c, 0, connection.root(), connection.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096);
    const xcb_query_extension_reply_t* resources = xcb_get_extension_data(c, &xcb_res_id);
    const bool knowsConnections = resources && resources->present;
    xcb_res_query_client_ids_cookie_t connectionsCookie{};
    if (knowsConnections) {
        const xcb_res_client_id_spec_t everyConnection{XCB_NONE, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        connectionsCookie = xcb_res_query_client_ids(c, 1, &everyConnection);
    }
    std::set<uint32_t> seen;
    std::vector<uint32_t> ids;
    XcbReply<xcb_get_property_reply_t> clientList(xcb_get_property_reply(c, clientListCookie, nullptr));
    if (clientList && clientList->format == 32) {
        const auto* listed = static_cast<const uint32_t*>(xcb_get_property_value(clientList.get()));
        for (int i = 0; i < xcb_get_property_value_length(clientList.get()) / 4; ++i)
            if (seen.insert(listed[i]).second)
                ids.push_back(listed[i]);
    }
    for (uint32_t id : alsoClients)
        if (seen.insert(id).second)
            ids.push_back(id);
    const std::map<uint32_t, uint32_t> connections =
        knowsConnections ? connectionProcesses(c, connectionsCookie) : std::map<uint32_t, uint32_t>();

    struct Cookies {
        xcb_get_property_cookie_t wmClass;
        xcb_get_property_cookie_t pid;
        KindQuery::Cookies kind;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(ids.size());
    for (uint32_t id : ids)
        cookies.push_back({xcb_get_property(c, 0, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                           xcb_get_property(c, 0, id, pidAtom, XCB_ATOM_CARDINAL, 0, 1), kinds.ask(id)});
    const uint32_t idMask = xcb_get_setup(c)->resource_id_mask;
    std::map<uint32_t, std::optional<BrowserProcess>> browserProcesses;
    std::vector<OpenBrowserWindow> windows;
    for (size_t i = 0; i < ids.size(); ++i) {
        XcbReply<xcb_get_property_reply_t> wmClass(xcb_get_property_reply(c, cookies[i].wmClass, nullptr));
        XcbReply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, cookies[i].pid, nullptr));
        const Kind kind = kinds.read(cookies[i].kind);
        std::optional<QString> windowClass;
        if (wmClass && wmClass->format == 8)
            windowClass =
                XcbConnection::parseWmClass(QByteArray(static_cast<const char*>(xcb_get_property_value(wmClass.get())),
                                                       xcb_get_property_value_length(wmClass.get())))
                    .className;
        const std::optional<uint32_t> namedProcess =
            pid && pid->type == XCB_ATOM_CARDINAL ? KindQuery::cardinalOf(pid.get()) : std::nullopt;
        std::optional<uint32_t> connectionProcess;
        if (const auto found = connections.find(ids[i] & ~idMask); found != connections.end())
            connectionProcess = found->second;
        std::optional<BrowserProcess> browserProcess;
        if (connectionProcess) {
            const auto [known, isNew] = browserProcesses.try_emplace(*connectionProcess);
            if (isNew)
                known->second = processes.browserProcess(*connectionProcess);
            browserProcess = known->second;
        }
        const std::optional<QString> browser = BrowserProcessRules::browserOfWindow(windowClass, browserProcess);
        if (!browser)
            continue;
        OpenBrowserWindow window;
        window.windowClass = windowClass;
        window.ties = {ids[i], connectionProcess ? connectionProcess : namedProcess, *browser, kind.speaksForItself,
                       kind.transientFor};
        window.window.windowID = ids[i];
        window.window.processID = namedProcess.value_or(0);
        window.window.bundleIdentifier = *browser;
        window.window.alwaysPrivate = BrowserProcessRules::isAlwaysPrivate(*browser, browserProcess);
        windows.push_back(std::move(window));
    }

    // The titles and places of the browsers' windows, for their inspections: one round trip.
    std::vector<uint32_t> browserIds;
    std::vector<std::pair<xcb_get_geometry_cookie_t, xcb_translate_coordinates_cookie_t>> places;
    for (const OpenBrowserWindow& window : windows) {
        browserIds.push_back(window.ties.window);
        places.emplace_back(xcb_get_geometry(c, window.ties.window),
                            xcb_translate_coordinates(c, window.ties.window, connection.root(), 0, 0));
    }
    const std::vector<std::optional<QString>> titles = connection.windowTitles(browserIds);
    for (size_t i = 0; i < windows.size(); ++i) {
        XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, places[i].first, nullptr));
        XcbReply<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(c, places[i].second, nullptr));
        windows[i].window.title = shownTitle(titles[i]);
        if (geometry && origin)
            windows[i].window.geometry = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    }
    return windows;
}

std::map<uint32_t, bool> privateByTies(XcbConnection& connection, BrowserProcesses& processes,
                                       KnownPrivateWindows* known, const std::vector<uint32_t>& clients,
                                       const std::map<uint32_t, std::optional<bool>>& ownStates) {
    std::map<uint32_t, bool> verdicts;
    if (clients.empty())
        return verdicts;
    const KindQuery kinds(connection);
    std::vector<KindQuery::Cookies> cookies;
    cookies.reserve(clients.size());
    for (uint32_t client : clients)
        cookies.push_back(kinds.ask(client));
    std::vector<uint32_t> dependent;
    for (size_t i = 0; i < clients.size(); ++i) {
        const Kind kind = kinds.read(cookies[i]);
        BrowserWindowTies ties;
        ties.speaksForItself = kind.speaksForItself;
        ties.transientFor = kind.transientFor;
        if (BrowserWindowOwnership::dependsOnOtherWindows(ties))
            dependent.push_back(clients[i]);
    }
    if (dependent.empty())
        return verdicts;

    const std::vector<OpenBrowserWindow> open = openBrowserWindows(connection, processes, clients);
    std::vector<BrowserWindowTies> ties;
    std::map<uint32_t, const OpenBrowserWindow*> byId;
    for (const OpenBrowserWindow& window : open) {
        ties.push_back(window.ties);
        byId[window.ties.window] = &window;
    }
    BrowserWindowOwnership ownership(std::move(ties), [&](const BrowserWindowTies& window) -> std::optional<bool> {
        if (const auto given = ownStates.find(window.window); given != ownStates.end())
            return given->second;
        const auto found = byId.find(window.window);
        if (found == byId.end())
            return std::nullopt;
        const OpenBrowserWindow& open = *found->second;
        if (BrowserIdentity::windowLooksPrivate(open.windowClass, open.window.title) || open.window.alwaysPrivate)
            return true;
        return known ? known->knownPrivateState(open.window) : std::nullopt;
    });
    for (uint32_t client : dependent) {
        const auto found = byId.find(client);
        verdicts[client] = found == byId.end() || ownership.isPrivate(found->second->ties);
    }
    return verdicts;
}

} // namespace pastframe::x11
