#include "capture/x11/WindowStack.h"

#include "capture/x11/ServedWindowMemory.h"
#include "capture/x11/ServedWindows.h"
#include "capture/x11/XcbConnection.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <xcb/res.h>
#include <xcb/xcb.h>

namespace pastframe::x11 {

namespace {

// A window below a top-level, with the index of the top-level it shows in.
struct Candidate {
    size_t owner;
    uint32_t window;
};

// The windows below the top-levels are asked about level by level, every window of a level at
// once, so the cost is a round trip per level. Toolkits nest their containers several levels deep
// (Tk, Motif, Java and Wine give every widget a window of its own), and the walk goes well below
// what they make; a tree made to be endless stops at the bounds: the levels, the windows asked
// below one top-level, and the windows asked in all, where the top-levels higher in the stack,
// which show more, are asked first. What the walk leaves below a bound is not known, and is left
// out of the screenshot as an excluded window is: its windows are asked where they are (one more
// round trip, and only while there are few enough of them).
constexpr int kTreeLevels = 16;
constexpr size_t kTreeWindowsPerTopLevel = 1024;
constexpr size_t kTreeWindows = 8192;
constexpr size_t kUnwalkedWindowsAsked = 4096;

class TreeBudget {
public:
    explicit TreeBudget(size_t topLevels) : m_askedBelow(topLevels, 0) {}

    // Leaves the windows of `level` that may still be asked, and counts them as asked; the others
    // go to `unwalked`.
    void trim(std::vector<Candidate>& level, std::vector<Candidate>& unwalked) {
        std::erase_if(level, [&](const Candidate& candidate) {
            if (m_askedBelow[candidate.owner] >= kTreeWindowsPerTopLevel) {
                unwalked.push_back(candidate);
                return true;
            }
            ++m_askedBelow[candidate.owner];
            return false;
        });
        if (level.size() > kTreeWindows - m_asked) {
            std::stable_sort(level.begin(), level.end(),
                             [](const Candidate& a, const Candidate& b) { return a.owner > b.owner; });
            const auto kept = level.begin() + std::ptrdiff_t(kTreeWindows - m_asked);
            unwalked.insert(unwalked.end(), kept, level.end());
            level.erase(kept, level.end());
        }
        m_asked += level.size();
    }

private:
    std::vector<size_t> m_askedBelow;
    size_t m_asked = 0;
};

// A reply with the error that came instead of it.
template <typename Reply> struct Answer {
    XcbReply<Reply> reply;
    XcbReply<xcb_generic_error_t> error;

    // The window is gone (BadWindow): nothing of it or below it shows any more.
    bool windowGone() const { return !reply && error && error->error_code == XCB_WINDOW; }
    // Neither an answer nor the window's end: what the window holds is not known.
    bool unknown() const { return !reply && !windowGone(); }
};

template <typename Reply, typename Cookie>
Answer<Reply> answer(xcb_connection_t* c, Reply* (*read)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                     Cookie cookie) {
    xcb_generic_error_t* error = nullptr;
    Answer<Reply> result;
    result.reply.reset(read(c, cookie, &error));
    result.error.reset(error);
    return result;
}

// Window managers put the client inside one or two frames of their own: the client is the first
// window at or below the top-level (breadth first, a few levels) that carries WM_CLASS, or the
// WM_STATE the window manager gives every client it manages (a client may lack a class).
// Hands back where other applications' windows may be embedded: the children of the clients
// found, and the windows below the levels asked of a top-level where no client was found (an
// unmanaged window without a class, such as a panel, may hold them further down).
std::vector<Candidate> findClients(XcbConnection& connection, std::vector<StackedWindow>& windows, TreeBudget& budget,
                                   std::vector<Candidate>& unwalked) {
    xcb_connection_t* c = connection.get();
    const uint32_t wmState = connection.atom("WM_STATE");
    std::vector<Candidate> clientChildren;
    std::vector<Candidate> level;
    for (size_t i = 0; i < windows.size(); ++i)
        level.push_back({i, windows[i].topLevel});
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        if (depth > 0)
            budget.trim(level, unwalked);
        std::vector<xcb_get_property_cookie_t> classCookies;
        std::vector<xcb_get_property_cookie_t> stateCookies;
        std::vector<xcb_query_tree_cookie_t> treeCookies;
        for (const Candidate& candidate : level) {
            classCookies.push_back(xcb_get_property(c, 0, candidate.window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1));
            stateCookies.push_back(xcb_get_property(c, 0, candidate.window, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 1));
            treeCookies.push_back(xcb_query_tree(c, candidate.window));
        }
        std::vector<Candidate> next;
        for (size_t i = 0; i < level.size(); ++i) {
            const auto wmClass = answer(c, xcb_get_property_reply, classCookies[i]);
            const auto state = answer(c, xcb_get_property_reply, stateCookies[i]);
            const auto tree = answer(c, xcb_query_tree_reply, treeCookies[i]);
            StackedWindow& owner = windows[level[i].owner];
            if (owner.client != 0)
                continue;
            if (tree.windowGone())
                continue;
            if (wmClass.unknown() || state.unknown() || tree.unknown()) {
                unwalked.push_back(level[i]);
                continue;
            }
            const auto* children = tree.reply ? xcb_query_tree_children(tree.reply.get()) : nullptr;
            const int childCount = tree.reply ? xcb_query_tree_children_length(tree.reply.get()) : 0;
            if ((wmClass.reply && wmClass.reply->type != XCB_ATOM_NONE) ||
                (state.reply && state.reply->type != XCB_ATOM_NONE)) {
                owner.client = level[i].window;
                for (int k = 0; k < childCount; ++k)
                    clientChildren.push_back({level[i].owner, children[k]});
                continue;
            }
            for (int k = 0; k < childCount; ++k)
                next.push_back({level[i].owner, children[k]});
        }
        // A window found at this level stops the search below its siblings of the same owner.
        std::erase_if(next, [&](const Candidate& candidate) { return windows[candidate.owner].client != 0; });
        level = std::move(next);
    }
    clientChildren.insert(clientChildren.end(), level.begin(), level.end());
    return clientChildren;
}

// An application's window inside another's client (embedded through XEmbed, `xterm -into`, a tray
// icon in its panel) carries a class of its own, as deep below the client as toolkits nest it.
// Hands back the windows found for each top-level.
std::vector<std::vector<StackedWindow>> findEmbeddedWindows(XcbConnection& connection,
                                                            const std::vector<StackedWindow>& windows,
                                                            std::vector<Candidate> level, TreeBudget& budget,
                                                            std::vector<Candidate>& unwalked) {
    xcb_connection_t* c = connection.get();
    std::vector<Candidate> found;
    for (int depth = 0; depth < kTreeLevels && !level.empty(); ++depth) {
        budget.trim(level, unwalked);
        std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
        std::vector<xcb_get_property_cookie_t> classCookies;
        std::vector<xcb_query_tree_cookie_t> treeCookies;
        for (const Candidate& candidate : level) {
            attributeCookies.push_back(xcb_get_window_attributes(c, candidate.window));
            classCookies.push_back(xcb_get_property(c, 0, candidate.window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1));
            treeCookies.push_back(xcb_query_tree(c, candidate.window));
        }
        std::vector<Candidate> next;
        for (size_t i = 0; i < level.size(); ++i) {
            const auto attributes = answer(c, xcb_get_window_attributes_reply, attributeCookies[i]);
            const auto wmClass = answer(c, xcb_get_property_reply, classCookies[i]);
            const auto tree = answer(c, xcb_query_tree_reply, treeCookies[i]);
            if (attributes.windowGone() || tree.windowGone())
                continue;
            if (attributes.unknown() || wmClass.unknown() || tree.unknown()) {
                unwalked.push_back(level[i]);
                continue;
            }
            // Nothing below an unmapped window shows.
            if (attributes.reply->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            if (attributes.reply->_class != XCB_WINDOW_CLASS_INPUT_ONLY && wmClass.reply->type != XCB_ATOM_NONE)
                found.push_back(level[i]);
            const auto* children = xcb_query_tree_children(tree.reply.get());
            for (int k = 0; k < xcb_query_tree_children_length(tree.reply.get()); ++k)
                next.push_back({level[i].owner, children[k]});
        }
        level = std::move(next);
    }
    unwalked.insert(unwalked.end(), level.begin(), level.end());

    std::vector<std::vector<StackedWindow>> embedded(windows.size());
    std::vector<std::pair<xcb_get_geometry_cookie_t, xcb_translate_coordinates_cookie_t>> cookies;
    for (const Candidate& candidate : found)
        cookies.emplace_back(xcb_get_geometry(c, candidate.window),
                             xcb_translate_coordinates(c, candidate.window, connection.root(), 0, 0));
    for (size_t i = 0; i < found.size(); ++i) {
        const auto geometry = answer(c, xcb_get_geometry_reply, cookies[i].first);
        const auto origin = answer(c, xcb_translate_coordinates_reply, cookies[i].second);
        if (geometry.windowGone() || origin.windowGone())
            continue;
        if (!geometry.reply || !origin.reply) {
            unwalked.push_back(found[i]);
            continue;
        }
        const int border = geometry.reply->border_width;
        const StackedWindow& host = windows[found[i].owner];
        // The server clips a child to its parents; the host's frame is the outermost of them.
        const QRect rect = QRect(origin.reply->dst_x - border, origin.reply->dst_y - border,
                                 geometry.reply->width + 2 * border, geometry.reply->height + 2 * border)
                               .intersected(host.rect);
        if (rect.isEmpty())
            continue;
        StackedWindow window;
        window.topLevel = found[i].window;
        window.client = found[i].window;
        window.rect = rect;
        window.embeddedIn = host.topLevel;
        embedded[found[i].owner].push_back(window);
    }
    return embedded;
}

// What of each top-level the walk did not see, by the top-level's id, with one of the windows it
// did not look into. The top-levels higher in the stack are asked about first; one with more
// unwalked windows than may still be asked about is not known as a whole.
std::map<uint32_t, std::pair<QRegion, uint32_t>> unwalkedAreas(XcbConnection& connection,
                                                               const std::vector<StackedWindow>& windows,
                                                               const std::vector<Candidate>& unwalked) {
    std::map<uint32_t, std::pair<QRegion, uint32_t>> areas;
    if (unwalked.empty())
        return areas;
    xcb_connection_t* c = connection.get();
    std::vector<size_t> count(windows.size(), 0);
    for (const Candidate& candidate : unwalked)
        ++count[candidate.owner];
    std::vector<bool> asked(windows.size(), false);
    size_t left = kUnwalkedWindowsAsked;
    for (size_t owner = windows.size(); owner-- > 0;)
        if (count[owner] > 0 && count[owner] <= left) {
            asked[owner] = true;
            left -= count[owner];
        }
    struct Cookies {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
    };
    std::vector<Cookies> cookies;
    std::vector<uint32_t> named(windows.size(), 0);
    for (const Candidate& candidate : unwalked) {
        if (named[candidate.owner] == 0)
            named[candidate.owner] = candidate.window;
        if (asked[candidate.owner])
            cookies.push_back({xcb_get_window_attributes(c, candidate.window), xcb_get_geometry(c, candidate.window),
                               xcb_translate_coordinates(c, candidate.window, connection.root(), 0, 0)});
    }
    std::vector<std::vector<UnwalkedWindow>> seen(windows.size());
    size_t next = 0;
    for (const Candidate& candidate : unwalked) {
        if (!asked[candidate.owner])
            continue;
        const Cookies& asking = cookies[next++];
        const auto attributes = answer(c, xcb_get_window_attributes_reply, asking.attributes);
        const auto geometry = answer(c, xcb_get_geometry_reply, asking.geometry);
        const auto origin = answer(c, xcb_translate_coordinates_reply, asking.origin);
        UnwalkedWindow window;
        if (attributes.windowGone() || geometry.windowGone() || origin.windowGone() ||
            (attributes.reply && attributes.reply->map_state != XCB_MAP_STATE_VIEWABLE)) {
            window.seen = UnwalkedWindow::Seen::notShowing;
        } else if (attributes.reply && geometry.reply && origin.reply) {
            const int border = geometry.reply->border_width;
            window.seen = UnwalkedWindow::Seen::showing;
            window.rect = QRect(origin.reply->dst_x - border, origin.reply->dst_y - border,
                                geometry.reply->width + 2 * border, geometry.reply->height + 2 * border);
        }
        seen[candidate.owner].push_back(window);
    }
    for (size_t owner = 0; owner < windows.size(); ++owner) {
        if (count[owner] == 0)
            continue;
        const QRegion area =
            asked[owner] ? unwalkedAreaOf(windows[owner].rect, seen[owner]) : QRegion(windows[owner].rect);
        if (!area.isEmpty())
            areas.emplace(windows[owner].topLevel, std::make_pair(area, named[owner]));
    }
    return areas;
}

std::optional<uint32_t> cardinalOf(xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply) < 4)
        return std::nullopt;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply));
}

XcbConnection::WmClass wmClassOf(xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8)
        return {};
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply));
    return XcbConnection::parseWmClass(QByteArray(bytes, xcb_get_property_value_length(reply)));
}

// The class, instance name and process of a window, as far as it names them, and the X client
// that made it with that client's process as the server knows them.
struct Identity {
    XcbConnection::WmClass wmClass;
    std::optional<uint32_t> processID;
    uint32_t client = 0;
    std::optional<uint32_t> connectionProcessID;
};

// The server hands each client a range of ids: the bits above the mask tell whose a window is.
uint32_t clientOf(xcb_connection_t* c, uint32_t window) {
    return window & ~xcb_get_setup(c)->resource_id_mask;
}

// Asks for every window's class and process at once: one round trip.
std::map<uint32_t, Identity> identitiesOf(XcbConnection& connection, const std::set<uint32_t>& ids) {
    xcb_connection_t* c = connection.get();
    const uint32_t pidAtom = connection.atom("_NET_WM_PID");
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
    for (uint32_t id : ids)
        cookies.emplace_back(xcb_get_property(c, 0, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                             xcb_get_property(c, 0, id, pidAtom, XCB_ATOM_CARDINAL, 0, 1));
    std::map<uint32_t, Identity> result;
    size_t i = 0;
    for (uint32_t id : ids) {
        XcbReply<xcb_get_property_reply_t> wmClass(xcb_get_property_reply(c, cookies[i].first, nullptr));
        XcbReply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, cookies[i].second, nullptr));
        ++i;
        result[id] = {wmClassOf(wmClass.get()), cardinalOf(pid.get()), clientOf(c, id), std::nullopt};
    }
    return result;
}

uint32_t subjectOf(const StackedWindow& window) {
    return window.client ? window.client : window.topLevel;
}

// What the windows say of their owners, beyond their own class and process.
struct Relations {
    // For each listed window: the windows it is transient for and led by.
    std::vector<std::vector<uint32_t>> owners;
    // For each listed window: the window it is transient for, 0 for none.
    std::vector<uint32_t> transientFor;
    // The window manager's clients, also those not on screen now.
    std::vector<uint32_t> clientList;
    // The process of each local X client, by the client's part of its ids.
    std::map<uint32_t, uint32_t> connectionProcesses;
};

// The processes of the server's local connections, by the first id of each connection's range:
// every window a connection makes has an id in its range, whatever the window says of itself.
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

// Reads every window's class, process, the process of the connection that made it and the windows
// it names as its owners, with the window manager's client list: one round trip.
Relations describeWindows(XcbConnection& connection, std::vector<StackedWindow>& windows) {
    xcb_connection_t* c = connection.get();
    const uint32_t pidAtom = connection.atom("_NET_WM_PID");
    const uint32_t leaderAtom = connection.atom("WM_CLIENT_LEADER");
    const xcb_query_extension_reply_t* resources = xcb_get_extension_data(c, &xcb_res_id);
    const bool knowsConnections = resources && resources->present;
    xcb_res_query_client_ids_cookie_t connectionsCookie{};
    if (knowsConnections) {
        const xcb_res_client_id_spec_t everyConnection{XCB_NONE, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        connectionsCookie = xcb_res_query_client_ids(c, 1, &everyConnection);
    }
    std::vector<std::array<xcb_get_property_cookie_t, 4>> cookies;
    for (const StackedWindow& window : windows) {
        const uint32_t subject = subjectOf(window);
        cookies.push_back({xcb_get_property(c, 0, subject, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                           xcb_get_property(c, 0, subject, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                           xcb_get_property(c, 0, subject, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
                           xcb_get_property(c, 0, subject, leaderAtom, XCB_ATOM_WINDOW, 0, 1)});
    }
    const auto clientListCookie =
        xcb_get_property(c, 0, connection.root(), connection.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096);

    Relations relations;
    if (knowsConnections)
        relations.connectionProcesses = connectionProcesses(c, connectionsCookie);
    const std::map<uint32_t, uint32_t>& processes = relations.connectionProcesses;
    for (size_t i = 0; i < windows.size(); ++i) {
        XcbReply<xcb_get_property_reply_t> wmClass(xcb_get_property_reply(c, cookies[i][0], nullptr));
        XcbReply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, cookies[i][1], nullptr));
        XcbReply<xcb_get_property_reply_t> transientFor(xcb_get_property_reply(c, cookies[i][2], nullptr));
        XcbReply<xcb_get_property_reply_t> leader(xcb_get_property_reply(c, cookies[i][3], nullptr));
        StackedWindow& window = windows[i];
        if (window.client != 0) {
            const XcbConnection::WmClass parsed = wmClassOf(wmClass.get());
            window.bundleIdentifier = parsed.className;
            window.instanceName = parsed.instanceName;
        }
        window.processID = cardinalOf(pid.get());
        if (const auto found = processes.find(clientOf(c, subjectOf(window))); found != processes.end())
            window.connectionProcessID = found->second;
        const auto ownerIn = [&](xcb_get_property_reply_t* reply) -> uint32_t {
            const auto owner = cardinalOf(reply);
            return owner && *owner != connection.root() ? *owner : XCB_NONE;
        };
        std::vector<uint32_t> owners;
        for (uint32_t owner : {ownerIn(transientFor.get()), ownerIn(leader.get())})
            if (owner != XCB_NONE)
                owners.push_back(owner);
        relations.transientFor.push_back(ownerIn(transientFor.get()));
        relations.owners.push_back(std::move(owners));
    }
    XcbReply<xcb_get_property_reply_t> clientList(xcb_get_property_reply(c, clientListCookie, nullptr));
    if (clientList && clientList->format == 32) {
        const auto* ids = static_cast<const uint32_t*>(xcb_get_property_value(clientList.get()));
        relations.clientList.assign(ids, ids + xcb_get_property_value_length(clientList.get()) / 4);
    }
    return relations;
}

// Whether every name the window carries is one its host carries: whatever excludes it excludes the host.
bool namedAsItsHost(const StackedWindow& window, const StackedWindow& host) {
    const auto hostCarries = [&](const std::optional<QString>& name) {
        const auto same = [&](const std::optional<QString>& hostName) {
            return hostName && hostName->compare(*name, Qt::CaseInsensitive) == 0;
        };
        return !name || same(host.bundleIdentifier) || same(host.instanceName);
    };
    return hostCarries(window.bundleIdentifier) && hostCarries(window.instanceName);
}

// A browser may draw its window in windows of its own below its client, each with the program's
// class: Qt gives every widget one under QT_USE_NATIVE_WINDOWS (Falkon's are some forty). They are
// parts of that window, which is judged for them, and no windows of their own: each would count as a
// browser window that no inspection can find, black, and their inspections would crowd out those of
// every other browser window. Only windows made on the client's own X connection that carry no name
// the client does not are left out, so that an exclusion or a private state that hides one hides
// the client around it; another program's window embedded in a browser's is still judged on its own.
bool isBrowsersOwnPart(xcb_connection_t* c, const StackedWindow& window, const StackedWindow& host) {
    return window.embeddedIn == host.topLevel && host.client &&
           clientOf(c, window.client) == clientOf(c, host.client) && isBrowserWindow(host) && isBrowserWindow(window) &&
           namedAsItsHost(window, host);
}

void leaveOutBrowsersOwnParts(xcb_connection_t* c, std::vector<StackedWindow>& windows, Relations& relations) {
    std::vector<StackedWindow> kept;
    std::vector<std::vector<uint32_t>> keptOwners;
    std::vector<uint32_t> keptTransientFor;
    // The windows embedded in a top-level come right after it.
    std::optional<size_t> host;
    for (size_t i = 0; i < windows.size(); ++i) {
        if (windows[i].embeddedIn && host && isBrowsersOwnPart(c, windows[i], kept[*host]))
            continue;
        kept.push_back(std::move(windows[i]));
        keptOwners.push_back(std::move(relations.owners[i]));
        keptTransientFor.push_back(relations.transientFor[i]);
        if (!kept.back().embeddedIn)
            host = kept.size() - 1;
    }
    windows = std::move(kept);
    relations.owners = std::move(keptOwners);
    relations.transientFor = std::move(keptTransientFor);
}

// A window belongs to the applications of the windows it serves (see addServedWindows) and of those
// it was seen serving while they existed (`servedWindows`), of its client leader, and of its process
// (every class that process shows, when it shows several), whatever class it carries itself. Its
// process is the one it names; a window that names none (a toolkit's popup, a program that never
// sets _NET_WM_PID) goes with every window of the X client that made it and of that client's
// process, as the server knows them, whatever those windows name. A window without a class of its
// own goes with those owners; where none of them tells, any application with a window may own it.
void attributeOwners(XcbConnection& connection, std::vector<StackedWindow>& windows, const Relations& relations,
                     const std::vector<ServedChain>& chains, ServedWindowMemory& servedWindows) {
    xcb_connection_t* c = connection.get();
    // The applications with a window, with their processes: the windows listed here, the window
    // manager's clients and the windows named as owners.
    std::map<uint32_t, Identity> identities;
    for (const StackedWindow& window : windows) {
        const uint32_t subject = subjectOf(window);
        identities[subject] = {{window.instanceName, window.bundleIdentifier},
                               window.processID,
                               clientOf(c, subject),
                               window.connectionProcessID};
    }
    std::set<uint32_t> unknown;
    for (uint32_t id : relations.clientList)
        if (!identities.contains(id))
            unknown.insert(id);
    for (const std::vector<uint32_t>& owners : relations.owners)
        for (uint32_t id : owners)
            if (!identities.contains(id))
                unknown.insert(id);
    for (auto& [id, identity] : identitiesOf(connection, unknown)) {
        if (const auto found = relations.connectionProcesses.find(identity.client);
            found != relations.connectionProcesses.end())
            identity.connectionProcessID = found->second;
        identities.emplace(id, std::move(identity));
    }

    // Applications by class, and by the instance names their windows carry beside it.
    struct Names {
        QSet<QString> classes;
        QSet<QString> instances;
        void add(const XcbConnection::WmClass& wmClass) {
            if (wmClass.className)
                classes.insert(*wmClass.className);
            if (wmClass.instanceName)
                instances.insert(*wmClass.instanceName);
        }
        void unite(const Names& other) {
            classes.unite(other.classes);
            instances.unite(other.instances);
        }
    };
    Names running;
    std::map<uint32_t, Names> namesOfProcess;
    std::map<uint32_t, Names> namesOfClient;
    std::map<uint32_t, Names> namesOfConnectionProcess;
    for (const auto& [id, identity] : identities)
        if (identity.wmClass.className) {
            running.add(identity.wmClass);
            if (identity.processID)
                namesOfProcess[*identity.processID].add(identity.wmClass);
            namesOfClient[identity.client].add(identity.wmClass);
            if (identity.connectionProcessID)
                namesOfConnectionProcess[*identity.connectionProcessID].add(identity.wmClass);
        }
    const auto namesIn = [](const std::map<uint32_t, Names>& names, std::optional<uint32_t> key) {
        const auto found = key ? names.find(*key) : names.end();
        return found == names.end() ? Names() : found->second;
    };
    const auto namesOfProcessOf = [&](const Identity& identity) {
        if (identity.processID)
            return namesIn(namesOfProcess, identity.processID);
        Names names = namesIn(namesOfClient, identity.client);
        names.unite(namesIn(namesOfConnectionProcess, identity.connectionProcessID));
        return names;
    };

    const auto namesOfOwner = [&](uint32_t owner) {
        const auto found = identities.find(owner);
        if (found == identities.end())
            return Names();
        if (!found->second.wmClass.className)
            return namesOfProcessOf(found->second);
        Names names;
        names.add(found->second.wmClass);
        return names;
    };

    for (size_t k = 0; k < windows.size(); ++k) {
        StackedWindow& window = windows[k];
        const bool classless = !window.bundleIdentifier;
        Names owners = namesOfProcessOf(identities.at(subjectOf(window)));
        for (uint32_t owner : relations.owners[k]) {
            owners.unite(namesOfOwner(owner));
            // A popup of a browser window is as private as that window.
            for (const StackedWindow& other : windows)
                if (classless && !window.browser && other.browser && other.client == owner)
                    window.browser = other.browser;
        }
        // Those it or the windows up its chain served before stay with it once the windows they
        // serve are gone (see ServedWindowMemory).
        Names servedNow;
        for (uint32_t owner : chains[k].windows)
            servedNow.unite(namesOfOwner(owner));
        const ServedWindowMemory::Names seen =
            servedWindows.rememberNames(subjectOf(window), chains[k].windows, {servedNow.classes, servedNow.instances});
        owners.classes.unite(seen.classes);
        owners.instances.unite(seen.instanceNames);
        if (classless && owners.classes.isEmpty()) {
            window.possibleOwners = running.classes;
            window.possibleOwnerInstanceNames = running.instances;
            continue;
        }
        window.possibleOwners = owners.classes;
        window.possibleOwnerInstanceNames = owners.instances;
        if (!classless)
            continue;
        if (owners.classes.size() == 1)
            window.bundleIdentifier = *owners.classes.begin();
        if (!isBrowserWindow(window))
            window.browser.reset();
    }
}

// A window serves every window up its transient-for chain, whichever program draws each of them:
// those are its owners as the window it is transient for is. Hands back each listed window's chain,
// with whether it ends at a window of the desktop portal's backend.
std::vector<ServedChain> addServedWindows(XcbConnection& connection, BrowserProcesses& processes,
                                          const std::vector<StackedWindow>& windows, Relations& relations) {
    std::vector<uint32_t> subjects;
    std::map<uint32_t, uint32_t> transientFor;
    for (size_t k = 0; k < windows.size(); ++k) {
        subjects.push_back(subjectOf(windows[k]));
        transientFor.emplace(subjects.back(), relations.transientFor[k]);
    }
    std::map<uint32_t, ServedChain> served = servedWindowsOf(connection, subjects, std::move(transientFor));
    const auto connectionProcess = [&](uint32_t window) -> std::optional<uint32_t> {
        const auto found = relations.connectionProcesses.find(clientOf(connection.get(), window));
        return found == relations.connectionProcesses.end() ? std::nullopt : std::optional<uint32_t>(found->second);
    };
    // Most windows end their own chain: each process is read once a capture, not once a window.
    std::map<uint32_t, bool> portalProcesses;
    const auto runsDesktopPortal = [&](uint32_t process) {
        const auto [known, isNew] = portalProcesses.try_emplace(process);
        if (isNew)
            known->second = processes.runsDesktopPortal(process);
        return known->second;
    };
    std::vector<ServedChain> chains;
    for (size_t k = 0; k < windows.size(); ++k) {
        std::vector<uint32_t>& owners = relations.owners[k];
        ServedChain& chain = served[subjects[k]];
        for (uint32_t window : chain.windows)
            if (std::find(owners.begin(), owners.end(), window) == owners.end())
                owners.push_back(window);
        chain.endsAtPortalWindow = endsAtPortalWindow(subjects[k], chain, connectionProcess, runsDesktopPortal);
        chains.push_back(chain);
    }
    return chains;
}

// A window of another program that serves a browser's window (the desktop portal's file chooser or
// print dialog, transient for the browser window that asked for it) shows what that window's page
// gave it: it goes with the browser window nearest up its chain, listed or not, and once that window
// is gone (or the one that a window up its chain served), with none (see ServedWindowMemory).
void attributeServedBrowserWindows(XcbConnection& connection, BrowserProcesses& processes,
                                   std::vector<StackedWindow>& windows, const std::vector<ServedChain>& chains,
                                   ServedWindowMemory& servedWindows) {
    std::map<uint32_t, size_t> listed;
    for (size_t k = 0; k < windows.size(); ++k)
        listed.emplace(subjectOf(windows[k]), k);
    std::map<uint32_t, std::optional<BrowserWindow>> read;
    for (size_t k = 0; k < windows.size(); ++k) {
        if (isBrowserWindow(windows[k]))
            continue;
        const std::vector<uint32_t>& chain = chains[k].windows;
        size_t nearest = 0;
        for (; nearest < chain.size(); ++nearest) {
            const uint32_t served = chain[nearest];
            if (const auto found = listed.find(served); found != listed.end()) {
                const StackedWindow& window = windows[found->second];
                if (!isBrowserWindow(window))
                    continue;
                if (window.browser) {
                    windows[k].servedBrowserWindow = window.browser;
                    break;
                }
            }
            auto [known, isNew] = read.try_emplace(served);
            if (isNew)
                known->second = browserWindowAt(connection, processes, served);
            if (known->second) {
                windows[k].servedBrowserWindow = known->second;
                break;
            }
        }
        windows[k].lostServedBrowserWindow = servedWindows.lostBrowserWindow(
            subjectOf(windows[k]), {chain.begin(), chain.begin() + std::ptrdiff_t(nearest)},
            windows[k].servedBrowserWindow);
    }
}

} // namespace

std::optional<QString> shownTitle(const std::optional<QString>& title) {
    if (!title)
        return std::nullopt;
    const QString trimmed = title->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

BrowserWindow browserWindowOf(XcbConnection& connection, uint32_t client, const QString& bundleIdentifier,
                              const std::optional<QString>& title) {
    xcb_connection_t* c = connection.get();
    // One round trip for the three questions.
    const auto pidCookie = xcb_get_property(c, 0, client, connection.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1);
    const auto geometryCookie = xcb_get_geometry(c, client);
    const auto originCookie = xcb_translate_coordinates(c, client, connection.root(), 0, 0);
    XcbReply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, pidCookie, nullptr));
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, originCookie, nullptr));

    BrowserWindow window;
    window.windowID = client;
    window.bundleIdentifier = bundleIdentifier;
    window.title = shownTitle(title);
    if (pid && pid->type == XCB_ATOM_CARDINAL && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4)
        window.processID = *static_cast<const uint32_t*>(xcb_get_property_value(pid.get()));
    if (geometry && origin)
        window.geometry = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    return window;
}

std::vector<StackedWindow> listStackedWindows(XcbConnection& connection, BrowserProcesses& processes,
                                              ServedWindowMemory& servedWindows) {
    xcb_connection_t* c = connection.get();
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, connection.root()), nullptr));
    if (!tree)
        return {};
    const auto* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());

    // Ask for every attribute and geometry first, then read the answers: one round trip, not 2n.
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies(size_t(std::max(count, 0)));
    std::vector<xcb_get_geometry_cookie_t> geometryCookies(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        attributeCookies[size_t(i)] = xcb_get_window_attributes(c, children[i]);
        geometryCookies[size_t(i)] = xcb_get_geometry(c, children[i]);
    }
    std::vector<StackedWindow> windows;
    for (int i = 0; i < count; ++i) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, attributeCookies[size_t(i)], nullptr));
        XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookies[size_t(i)], nullptr));
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        StackedWindow window;
        window.topLevel = children[i];
        const int border = geometry->border_width;
        window.rect = QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
        windows.push_back(window);
    }
    TreeBudget budget(windows.size());
    std::vector<Candidate> unwalked;
    const std::vector<Candidate> clientChildren = findClients(connection, windows, budget, unwalked);
    const std::vector<std::vector<StackedWindow>> embedded =
        findEmbeddedWindows(connection, windows, clientChildren, budget, unwalked);
    // Nothing is read of what was not looked into: it stands for any window.
    const std::map<uint32_t, std::pair<QRegion, uint32_t>> unexplored = unwalkedAreas(connection, windows, unwalked);
    {
        std::vector<StackedWindow> withEmbedded;
        for (size_t i = 0; i < windows.size(); ++i) {
            withEmbedded.push_back(std::move(windows[i]));
            for (const StackedWindow& window : embedded[i])
                withEmbedded.push_back(window);
        }
        windows = std::move(withEmbedded);
    }
    Relations relations = describeWindows(connection, windows);
    std::map<uint32_t, std::optional<BrowserProcess>> browserProcesses;
    for (StackedWindow& window : windows)
        if (window.connectionProcessID) {
            const auto [known, isNew] = browserProcesses.try_emplace(*window.connectionProcessID);
            if (isNew)
                known->second = processes.browserProcess(*window.connectionProcessID);
            window.browserProcess = known->second;
        }
    leaveOutBrowsersOwnParts(connection.get(), windows, relations);
    const std::vector<ServedChain> chains = addServedWindows(connection, processes, windows, relations);
    // Every title is read: a private-window marker in it hides the window whatever its class.
    std::vector<uint32_t> clients;
    for (const StackedWindow& window : windows)
        clients.push_back(window.client ? window.client : window.topLevel);
    const std::vector<std::optional<QString>> titles = connection.windowTitles(clients);
    for (size_t i = 0; i < windows.size(); ++i) {
        StackedWindow& window = windows[i];
        window.title = shownTitle(titles[i]);
        // A window without a class of its own goes with its owners (below).
        if (!window.bundleIdentifier)
            continue;
        if (const std::optional<QString> browser =
                BrowserProcessRules::browserOfWindow(window.bundleIdentifier, window.browserProcess)) {
            window.browser = browserWindowOf(connection, window.client, *browser, window.title);
            window.browser->alwaysPrivate = BrowserProcessRules::isAlwaysPrivate(*browser, window.browserProcess);
        }
    }
    attributeOwners(connection, windows, relations, chains, servedWindows);
    attributeServedBrowserWindows(connection, processes, windows, chains, servedWindows);
    for (size_t k = 0; k < windows.size(); ++k)
        windows[k].servesUnknownWindow = servedWindows.servesUnknownWindow(subjectOf(windows[k]), chains[k]);
    if (unexplored.empty())
        return windows;
    std::vector<StackedWindow> withUnexplored;
    for (StackedWindow& window : windows) {
        const auto area = window.embeddedIn ? unexplored.end() : unexplored.find(window.topLevel);
        withUnexplored.push_back(std::move(window));
        if (area != unexplored.end())
            for (StackedWindow& part :
                 unexploredWindowsOf(withUnexplored.back(), area->second.first, area->second.second))
                withUnexplored.push_back(std::move(part));
    }
    return withUnexplored;
}

QRegion unwalkedAreaOf(const QRect& topLevel, const std::vector<UnwalkedWindow>& windows) {
    QRegion area;
    for (const UnwalkedWindow& window : windows) {
        if (window.seen == UnwalkedWindow::Seen::unknown)
            return QRegion(topLevel);
        if (window.seen == UnwalkedWindow::Seen::showing)
            area += window.rect.intersected(topLevel);
    }
    return area;
}

std::vector<StackedWindow> unexploredWindowsOf(const StackedWindow& host, const QRegion& area, uint32_t window) {
    // Every entry costs each screenshot a few region operations: scattered pieces go as one.
    constexpr int kMostPieces = 64;
    QRegion within = area.intersected(host.rect);
    if (within.rectCount() > kMostPieces)
        within = within.boundingRect();
    std::vector<StackedWindow> parts;
    for (const QRect& rect : within) {
        StackedWindow part;
        part.topLevel = window;
        part.client = window;
        part.rect = rect;
        part.embeddedIn = host.topLevel;
        part.unexplored = true;
        parts.push_back(std::move(part));
    }
    return parts;
}

QRegion visibleRegionOf(const std::vector<StackedWindow>& bottomFirst,
                        const std::function<bool(const StackedWindow&)>& hide) {
    QRegion above;
    QRegion hidden;
    for (auto it = bottomFirst.rbegin(); it != bottomFirst.rend(); ++it) {
        if (hide(*it))
            hidden += QRegion(it->rect).subtracted(above);
        if (!it->embeddedIn)
            above += it->rect;
    }
    return hidden;
}

ScreenLayout screenLayoutOf(const std::vector<StackedWindow>& bottomFirst, const QRect& screen,
                            const std::function<bool(const StackedWindow&)>& hide) {
    ScreenLayout layout;
    const QPoint origin = screen.topLeft();
    QRegion above;
    for (auto it = bottomFirst.rbegin(); it != bottomFirst.rend(); ++it) {
        const QRegion visible = QRegion(it->rect).subtracted(above).intersected(screen);
        if (!it->embeddedIn)
            above += it->rect;
        if (visible.isEmpty())
            continue;
        if (hide(*it)) {
            layout.masked += visible.translated(-origin);
            continue;
        }
        if (it->embeddedIn)
            continue;
        layout.windows.append({it->rect.translated(-origin), visible.translated(-origin), it->bundleIdentifier});
    }
    return layout;
}

bool browserWindowShows(const std::vector<StackedWindow>& bottomFirst, const QRect& screen) {
    return visibleRegionOf(bottomFirst,
                           [](const StackedWindow& window) { return window.unexplored || isBrowserWindow(window); })
        .intersects(screen);
}

bool isBrowserWindow(const StackedWindow& window) {
    return BrowserProcessRules::browserOfWindow(window.bundleIdentifier, window.browserProcess).has_value();
}

std::optional<uint32_t> connectionProcessOf(XcbConnection& connection, uint32_t window) {
    xcb_connection_t* c = connection.get();
    const xcb_query_extension_reply_t* resources = xcb_get_extension_data(c, &xcb_res_id);
    if (!resources || !resources->present)
        return std::nullopt;
    const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    const std::map<uint32_t, uint32_t> processes = connectionProcesses(c, xcb_res_query_client_ids(c, 1, &spec));
    if (processes.size() != 1)
        return std::nullopt;
    return processes.begin()->second;
}

} // namespace pastframe::x11
