#include "capture/x11/XcbConnection.h"

#include <QByteArray>
#include <cstring>
#include <xcb/xcb.h>

namespace pastframe::x11 {

std::optional<QString> x11UnavailableReason() {
    const QByteArray sessionType = qgetenv("XDG_SESSION_TYPE").toLower();
    // Under Wayland an X display may exist (Xwayland), but it shows only X clients: the grab would
    // silently miss every native window.
    if (sessionType == "wayland" || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QStringLiteral("this is a Wayland session");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("no X display is set (DISPLAY is empty)");
    return std::nullopt;
}

std::unique_ptr<XcbConnection> XcbConnection::open() {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (!connection)
        return nullptr;
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<XcbConnection>(new XcbConnection(connection, it.data, screenNumber));
}

XcbConnection::~XcbConnection() {
    xcb_disconnect(m_connection);
}

uint32_t XcbConnection::root() const {
    return m_screen->root;
}

bool XcbConnection::isHealthy() const {
    return xcb_connection_has_error(m_connection) == 0;
}

uint32_t XcbConnection::atom(const char* name) {
    for (const auto& [known, value] : m_atoms)
        if (known == name)
            return value;
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    const uint32_t value = reply ? reply->atom : uint32_t(XCB_ATOM_NONE);
    if (value != XCB_ATOM_NONE)
        m_atoms.emplace_back(name, value);
    return value;
}

std::optional<XcbConnection::Property> XcbConnection::property(uint32_t window, uint32_t property, uint32_t type,
                                                               uint32_t maxLongs) {
    if (property == XCB_ATOM_NONE)
        return std::nullopt;
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, window, property,
                         type == 0 ? uint32_t(XCB_GET_PROPERTY_TYPE_ANY) : uint32_t(type), 0, maxLongs),
        nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return std::nullopt;
    Property result;
    result.type = reply->type;
    result.format = reply->format;
    const int length = xcb_get_property_value_length(reply.get());
    const auto* data = static_cast<const uint8_t*>(xcb_get_property_value(reply.get()));
    result.bytes.assign(data, data + std::max(length, 0));
    return result;
}

std::optional<uint32_t> XcbConnection::cardinal(uint32_t window, const char* name) {
    auto value = property(window, atom(name), XCB_ATOM_CARDINAL, 1);
    if (!value || value->format != 32 || value->bytes.size() < 4)
        return std::nullopt;
    uint32_t result;
    std::memcpy(&result, value->bytes.data(), 4);
    return result;
}

std::optional<uint32_t> XcbConnection::windowProperty(uint32_t window, const char* name) {
    auto value = property(window, atom(name), XCB_ATOM_WINDOW, 1);
    if (!value || value->format != 32 || value->bytes.size() < 4)
        return std::nullopt;
    uint32_t result;
    std::memcpy(&result, value->bytes.data(), 4);
    return result;
}

std::optional<QString> XcbConnection::windowTitle(uint32_t window) {
    return windowTitles({window}).front();
}

std::vector<std::optional<QString>> XcbConnection::windowTitles(const std::vector<uint32_t>& windows) {
    const uint32_t netName = atom("_NET_WM_NAME");
    const uint32_t utf8 = atom("UTF8_STRING");
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
    for (uint32_t window : windows)
        cookies.emplace_back(
            xcb_get_property(m_connection, 0, window, netName, utf8, 0, 1 << 16),
            xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16));
    const auto text = [](xcb_get_property_reply_t* reply) {
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                          std::max(xcb_get_property_value_length(reply), 0));
    };
    std::vector<std::optional<QString>> titles;
    for (const auto& [netCookie, legacyCookie] : cookies) {
        XcbReply<xcb_get_property_reply_t> name(xcb_get_property_reply(m_connection, netCookie, nullptr));
        XcbReply<xcb_get_property_reply_t> legacy(xcb_get_property_reply(m_connection, legacyCookie, nullptr));
        if (netName != XCB_ATOM_NONE && name && name->type != XCB_ATOM_NONE && name->format == 8) {
            titles.push_back(QString::fromUtf8(text(name.get())));
        } else if (!legacy || legacy->type == XCB_ATOM_NONE || legacy->format != 8) {
            titles.push_back(std::nullopt);
        } else if (legacy->type == XCB_ATOM_STRING) {
            // WM_NAME is Latin-1 as STRING; UTF8_STRING and COMPOUND_TEXT with only ASCII read as UTF-8.
            titles.push_back(QString::fromLatin1(text(legacy.get())));
        } else {
            titles.push_back(QString::fromUtf8(text(legacy.get())));
        }
    }
    return titles;
}

XcbConnection::WmClass XcbConnection::wmClass(uint32_t window) {
    auto value = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    if (!value || value->format != 8)
        return {};
    return parseWmClass(QByteArray(reinterpret_cast<const char*>(value->bytes.data()), qsizetype(value->bytes.size())));
}

XcbConnection::WmClass XcbConnection::parseWmClass(const QByteArray& value) {
    const auto part = [&value](qsizetype begin, qsizetype end) -> std::optional<QString> {
        if (end <= begin)
            return std::nullopt;
        return QString::fromLatin1(value.constData() + begin, end - begin);
    };
    WmClass result;
    const qsizetype separator = value.indexOf('\0');
    result.instanceName = part(0, separator < 0 ? value.size() : separator);
    if (separator < 0)
        return result;
    qsizetype end = value.indexOf('\0', separator + 1);
    if (end < 0)
        end = value.size();
    result.className = part(separator + 1, end);
    return result;
}

} // namespace pastframe::x11
