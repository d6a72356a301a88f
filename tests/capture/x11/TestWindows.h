#pragma once

#include <QColor>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <xcb/xcb.h>

namespace pastframe::testing {

// Polls until `done` holds or about `seconds` pass: the window manager works in its own time.
bool waitUntil(const std::function<bool()>& done, double seconds = 5.0);

// A raw xcb connection for the tests to make real windows with.
class TestDisplay {
public:
    // nullptr when there is no display; `why` says what is missing.
    static std::unique_ptr<TestDisplay> open(QString* why);
    ~TestDisplay();

    xcb_connection_t* get() const { return m_connection; }
    xcb_window_t root() const { return m_screen->root; }
    uint8_t rootDepth() const { return m_screen->root_depth; }
    uint32_t atom(const char* name);
    uint32_t pixel(QColor colour) const;
    std::optional<uint32_t> activeWindow();
    void setRootCardinals(const char* property, uint32_t type, const std::vector<uint32_t>& values);
    void deleteRootProperty(const char* property);
    void warpPointer(QPoint root);
    QPoint pointer();

private:
    TestDisplay(xcb_connection_t* connection, xcb_screen_t* screen) : m_connection(connection), m_screen(screen) {}
    xcb_connection_t* m_connection;
    xcb_screen_t* m_screen;
};

// Windows put inside another window, any program's, as XEmbed, `xterm -into` or a toolkit put
// them: a window of the class at `rect` of the parent, `containers` windows deep (each inside the
// one before, all of them in the colour), with `text` written across it in black, above
// `siblings` small windows of the parent's made before it, in rows below `rect`.
struct EmbeddedSpec {
    xcb_window_t parent = 0;
    QRect rect = {};
    int containers = 0;
    QColor colour = {};
    QString windowClass = {};
    // The process it names; none when absent.
    std::optional<uint32_t> pid = {};
    QString text = {};
    int siblings = 0;
    QColor siblingColour = {};
};
// Makes and maps the windows; answers the classed one. They go with the parent or the connection.
// Text needs a QGuiApplication.
xcb_window_t addEmbedded(TestDisplay& display, const EmbeddedSpec& spec);
// Where sibling `index` of `spec` lies in its parent.
QRect siblingRect(const EmbeddedSpec& spec, int index);

// Asks the window manager to focus and raise `window` (any client's); waits for
// _NET_ACTIVE_WINDOW to name it.
bool activateWindow(TestDisplay& display, xcb_window_t window);

// The client area of `window` (any client's) in root coordinates; empty when it is gone.
QRect clientRectOf(TestDisplay& display, xcb_window_t window);

// A top-level window with a solid background (drawn by the server, no expose handling needed),
// optional coloured patches (child windows), a WM_CLASS, a title and _NET_WM_PID.
class TestWindow {
public:
    struct Spec {
        QRect rect = {};
        QColor colour = {};
        QString windowClass = {};              // empty: no WM_CLASS at all
        std::optional<QString> netTitle = {};  // _NET_WM_NAME (UTF-8)
        std::optional<QByteArray> wmName = {}; // WM_NAME as Latin-1 STRING
        bool setPid = true;
        // The pid to name instead of the test's own.
        std::optional<uint32_t> pid = {};
        // No background: the server paints nothing when the window is mapped or uncovered, and
        // the window draws only when `fill` is called (a program slow to repaint).
        bool paintsBackground = true;
        // A popup the window manager leaves alone (no frame, no focus).
        bool overrideRedirect = false;
        std::optional<xcb_window_t> transientFor = {};
        std::optional<xcb_window_t> clientLeader = {};
        // WM_CLIENT_MACHINE, which makes _NET_WM_PID a process of that machine.
        std::optional<QByteArray> clientMachine = {};
        // WM_CLASS's instance name; the class in lower case when not given.
        std::optional<QString> instanceName = {};
        // WM_WINDOW_ROLE, and _NET_WM_WINDOW_TYPE by the end of its atom's name ("DIALOG").
        std::optional<QByteArray> role = {};
        std::optional<QByteArray> windowType = {};
    };
    TestWindow(TestDisplay& display, Spec spec);
    ~TestWindow();

    void addPatch(QRect relative, QColor colour);
    // Maps the window and waits until the window manager framed it; false when it did not.
    bool show();
    // Asks the window manager to focus and raise it; waits for _NET_ACTIVE_WINDOW to name it.
    bool activate();
    // Asks for the frame's top left corner at `root`; waits until the frame has moved.
    bool moveTo(QPoint root);
    // Draws the colour over the whole window and waits until the server has done it.
    void fill(QColor colour);
    xcb_window_t id() const { return m_window; }
    // The client area in root coordinates.
    QRect clientRect();
    // The window manager's frame (or the window itself) in root coordinates.
    QRect frameRect();

    // Puts a window of the class inside this one, `containers` windows deep (each inside the one
    // before, as a toolkit nests its widgets), at `relative` and all of it in the colour. Answers
    // the classed window.
    xcb_window_t addNested(QRect relative, int containers, QColor colour, const QString& windowClass,
                           std::optional<uint32_t> pid);

private:
    xcb_window_t topLevel();
    TestDisplay& m_display;
    xcb_window_t m_window;
    Spec m_spec;
};

// Another program showing windows (TestProgram.cpp): a process of its own with X connections of
// its own, as another application's. Its windows are closed when it is destroyed.
class TestProgram {
public:
    struct Options {
        // The file name it runs under, a copy's (a browser's, say, which /proc then names as the
        // program its process runs); its own when empty.
        QString programName = {};
        // A file the process holds open, as a browser holds its profile's lock.
        std::optional<QString> heldOpen = {};
    };
    // nullptr when it could not start; `why` says why.
    static std::unique_ptr<TestProgram> start(const QString& path, QString* why, const Options& options);
    static std::unique_ptr<TestProgram> start(const QString& path, QString* why) { return start(path, why, {}); }
    ~TestProgram();
    // Makes and shows a window on the program's connection `connection` (a higher number opens
    // connections up to it); 0 when it failed. A spec without a pid names the program's process.
    xcb_window_t show(const TestWindow::Spec& spec, int connection = 0);
    // Puts windows of the program's inside another window (see addEmbedded); 0 when it failed.
    xcb_window_t embed(const EmbeddedSpec& spec, int connection = 0);
    uint32_t processID() const { return uint32_t(m_process.processId()); }

private:
    TestProgram() = default;
    // Sends one command; its answer, 0 for none.
    xcb_window_t ask(const QByteArray& line);
    QTemporaryDir m_folder;
    QProcess m_process;
};

} // namespace pastframe::testing
