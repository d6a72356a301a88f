#include "settings/x11/RunningApplications.h"

#include "capture/x11/XcbConnection.h"

#include <cstring>
#include <vector>
#include <xcb/xcb.h>

namespace pastframe::RunningApplications {

namespace {

std::vector<uint32_t> cardinals(x11::XcbConnection& connection, uint32_t window, const char* name) {
    std::vector<uint32_t> values;
    const auto property = connection.property(window, connection.atom(name));
    if (!property || property->format != 32)
        return values;
    values.resize(property->bytes.size() / sizeof(uint32_t));
    std::memcpy(values.data(), property->bytes.data(), values.size() * sizeof(uint32_t));
    return values;
}

} // namespace

QStringList runningWindowClasses() {
    QStringList classes;
    std::unique_ptr<x11::XcbConnection> connection = x11::XcbConnection::open();
    if (!connection)
        return classes;
    const uint32_t dock = connection->atom("_NET_WM_WINDOW_TYPE_DOCK");
    const uint32_t desktop = connection->atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    for (uint32_t window : cardinals(*connection, connection->root(), "_NET_CLIENT_LIST")) {
        bool regular = true;
        for (uint32_t type : cardinals(*connection, window, "_NET_WM_WINDOW_TYPE"))
            regular = regular && type != dock && type != desktop;
        if (!regular)
            continue;
        const std::optional<QString> windowClass = connection->windowClass(window);
        if (windowClass && !windowClass->isEmpty() && !classes.contains(*windowClass))
            classes << *windowClass;
    }
    return classes;
}

} // namespace pastframe::RunningApplications
