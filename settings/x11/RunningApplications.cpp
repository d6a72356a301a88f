#include "settings/x11/RunningApplications.h"

#include "capture/x11/XcbConnection.h"

#include <QHash>
#include <cstring>
#include <xcb/xcb.h>

namespace pastframe::RunningApplications {

namespace {

std::vector<uint32_t> atomList(x11::XcbConnection& connection, uint32_t window, const char* name) {
    std::vector<uint32_t> values;
    const auto property = connection.property(window, connection.atom(name));
    if (!property || property->format != 32)
        return values;
    values.resize(property->bytes.size() / sizeof(uint32_t));
    std::memcpy(values.data(), property->bytes.data(), values.size() * sizeof(uint32_t));
    return values;
}

} // namespace

std::vector<AppExclusionEntry> runningApplications(const std::vector<AppExclusionEntry>& installed) {
    std::vector<AppExclusionEntry> entries;
    std::unique_ptr<x11::XcbConnection> connection = x11::XcbConnection::open();
    if (!connection)
        return entries;
    QHash<QString, const AppExclusionEntry*> byIdentifier;
    for (const AppExclusionEntry& entry : installed)
        byIdentifier.insert(entry.bundleID, &entry);

    const uint32_t dock = connection->atom("_NET_WM_WINDOW_TYPE_DOCK");
    const uint32_t desktop = connection->atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    for (uint32_t window : atomList(*connection, connection->root(), "_NET_CLIENT_LIST")) {
        bool regular = true;
        for (uint32_t type : atomList(*connection, window, "_NET_WM_WINDOW_TYPE"))
            regular = regular && type != dock && type != desktop;
        if (!regular)
            continue;
        const std::optional<QString> windowClass = connection->windowClass(window);
        if (!windowClass)
            continue;
        if (const AppExclusionEntry* known = byIdentifier.value(*windowClass)) {
            entries.push_back(*known);
            continue;
        }
        if (AppExclusionEntries::isSelectableApplication(*windowClass, *windowClass))
            entries.push_back(AppExclusionEntry{*windowClass, *windowClass, QString(), QString()});
    }
    return entries;
}

} // namespace pastframe::RunningApplications
