#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

struct xcb_connection_t;
struct xcb_screen_t;

namespace pastframe::x11 {

// Replies and events from xcb are malloc'ed.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Why screen capture cannot use X11 here, or nullopt when an X11 display is there to try.
std::optional<QString> x11UnavailableReason();

// One connection to the X server, closed when the object ends.
class XcbConnection {
public:
    // Connects to $DISPLAY; nullptr when that fails.
    static std::unique_ptr<XcbConnection> open();
    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    xcb_connection_t* get() const { return m_connection; }
    xcb_screen_t* screen() const { return m_screen; }
    uint32_t root() const;
    // The screen's number on its display (the N of _NET_WM_CM_SN and the like).
    int screenNumber() const { return m_screenNumber; }
    // False once the server closed the connection or a protocol error broke it.
    bool isHealthy() const;

    uint32_t atom(const char* name);
    // A property's raw bytes with its type and format; nullopt when the window lacks it.
    struct Property {
        uint32_t type = 0;
        uint8_t format = 0;
        std::vector<uint8_t> bytes;
    };
    std::optional<Property> property(uint32_t window, uint32_t property, uint32_t type = 0,
                                     uint32_t maxLongs = 1 << 16);
    std::optional<uint32_t> cardinal(uint32_t window, const char* name);
    std::optional<uint32_t> windowProperty(uint32_t window, const char* name);
    // _NET_WM_NAME (UTF-8), else WM_NAME; nullopt when neither is set.
    std::optional<QString> windowTitle(uint32_t window);
    // The titles of several windows, in their order, asked for at once: one round trip.
    std::vector<std::optional<QString>> windowTitles(const std::vector<uint32_t>& windows);
    // WM_CLASS ("instance\0class\0"), each part nullopt when missing or empty.
    struct WmClass {
        std::optional<QString> instanceName;
        std::optional<QString> className;
    };
    WmClass wmClass(uint32_t window);
    static WmClass parseWmClass(const QByteArray& value);
    // The class part of WM_CLASS: the identifier the program knows an application by.
    std::optional<QString> windowClass(uint32_t window) { return wmClass(window).className; }

private:
    XcbConnection(xcb_connection_t* connection, xcb_screen_t* screen, int screenNumber)
        : m_connection(connection), m_screen(screen), m_screenNumber(screenNumber) {}

    xcb_connection_t* m_connection;
    xcb_screen_t* m_screen;
    int m_screenNumber;
    std::vector<std::pair<std::string, uint32_t>> m_atoms;
};

} // namespace pastframe::x11
