#include "TestWindows.h"

#include <algorithm>

#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pastframe::testing {

namespace {
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> Reply<T> reply(T* pointer) {
    return Reply<T>(pointer, &std::free);
}
} // namespace

bool waitUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        QThread::msleep(20);
    }
    return done();
}

std::unique_ptr<TestDisplay> TestDisplay::open(QString* why) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        *why = QStringLiteral("no X display (DISPLAY is not set); run under scripts/test-session.sh");
        return nullptr;
    }
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        *why = QStringLiteral("the X display could not be opened");
        return nullptr;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    std::unique_ptr<TestDisplay> display(new TestDisplay(connection, it.data));
    if (!display->activeWindow().has_value() &&
        !reply(
            xcb_get_property_reply(connection,
                                   xcb_get_property(connection, 0, display->root(),
                                                    display->atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
                                   nullptr))) {
        *why = QStringLiteral("no EWMH window manager runs on the display");
        return nullptr;
    }
    return display;
}

TestDisplay::~TestDisplay() {
    xcb_disconnect(m_connection);
}

uint32_t TestDisplay::atom(const char* name) {
    auto r = reply(
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr));
    return r ? r->atom : 0;
}

uint32_t TestDisplay::pixel(QColor colour) const {
    return (uint32_t(colour.red()) << 16) | (uint32_t(colour.green()) << 8) | uint32_t(colour.blue());
}

std::optional<uint32_t> TestDisplay::activeWindow() {
    auto r = reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, root(), atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    if (!r || r->type == XCB_ATOM_NONE || xcb_get_property_value_length(r.get()) < 4)
        return std::nullopt;
    return *static_cast<uint32_t*>(xcb_get_property_value(r.get()));
}

void TestDisplay::setRootCardinals(const char* property, uint32_t type, const std::vector<uint32_t>& values) {
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, root(), atom(property), type, 32, uint32_t(values.size()),
                        values.data());
    free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void TestDisplay::deleteRootProperty(const char* property) {
    xcb_delete_property(m_connection, root(), atom(property));
    free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void TestDisplay::warpPointer(QPoint position) {
    xcb_warp_pointer(m_connection, XCB_NONE, root(), 0, 0, 0, 0, int16_t(position.x()), int16_t(position.y()));
    free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

QPoint TestDisplay::pointer() {
    auto r = reply(xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, root()), nullptr));
    return r ? QPoint(r->root_x, r->root_y) : QPoint(-1, -1);
}

TestWindow::TestWindow(TestDisplay& display, Spec spec) : m_display(display), m_spec(std::move(spec)) {
    xcb_connection_t* c = display.get();
    m_window = xcb_generate_id(c);
    // Values in the order of their mask bits.
    const uint32_t values[] = {m_spec.paintsBackground ? display.pixel(m_spec.colour) : uint32_t(XCB_BACK_PIXMAP_NONE),
                               m_spec.overrideRedirect ? 1u : 0u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, display.root(), int16_t(m_spec.rect.x()),
                      int16_t(m_spec.rect.y()), uint16_t(m_spec.rect.width()), uint16_t(m_spec.rect.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      (m_spec.paintsBackground ? XCB_CW_BACK_PIXEL : XCB_CW_BACK_PIXMAP) | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    if (!m_spec.windowClass.isEmpty()) {
        QByteArray wmClass = m_spec.instanceName.value_or(m_spec.windowClass.toLower()).toLatin1() + '\0' +
                             m_spec.windowClass.toLatin1() + '\0';
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            uint32_t(wmClass.size()), wmClass.constData());
    }
    if (m_spec.transientFor)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                            &*m_spec.transientFor);
    if (m_spec.clientLeader)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, display.atom("WM_CLIENT_LEADER"), XCB_ATOM_WINDOW, 32,
                            1, &*m_spec.clientLeader);
    if (m_spec.role)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, display.atom("WM_WINDOW_ROLE"), XCB_ATOM_STRING, 8,
                            uint32_t(m_spec.role->size()), m_spec.role->constData());
    if (m_spec.windowType) {
        const uint32_t type = display.atom(("_NET_WM_WINDOW_TYPE_" + *m_spec.windowType).constData());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, display.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                            1, &type);
    }
    if (m_spec.clientMachine)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                            uint32_t(m_spec.clientMachine->size()), m_spec.clientMachine->constData());
    if (m_spec.netTitle) {
        const QByteArray title = m_spec.netTitle->toUtf8();
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, display.atom("_NET_WM_NAME"),
                            display.atom("UTF8_STRING"), 8, uint32_t(title.size()), title.constData());
    }
    if (m_spec.wmName)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(m_spec.wmName->size()), m_spec.wmName->constData());
    if (m_spec.setPid) {
        const uint32_t pid = m_spec.pid.value_or(uint32_t(getpid()));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, display.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &pid);
    }
    // WM_NORMAL_HINTS with USPosition | USSize: the window manager keeps the asked-for place.
    uint32_t hints[18] = {};
    hints[0] = 1 | 2;
    hints[1] = uint32_t(m_spec.rect.x());
    hints[2] = uint32_t(m_spec.rect.y());
    hints[3] = uint32_t(m_spec.rect.width());
    hints[4] = uint32_t(m_spec.rect.height());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
}

TestWindow::~TestWindow() {
    xcb_connection_t* c = m_display.get();
    xcb_destroy_window(c, m_window);
    xcb_flush(c);
    // The next window made may get the same id: the window manager must have let go of this one
    // first, or it may take the new window for the old one (and give it the old one's size).
    const uint32_t clientList = m_display.atom("_NET_CLIENT_LIST");
    waitUntil(
        [&] {
            auto list = reply(xcb_get_property_reply(
                c, xcb_get_property(c, 0, m_display.root(), clientList, XCB_ATOM_WINDOW, 0, 4096), nullptr));
            if (!list || list->format != 32)
                return true;
            const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
            const int count = xcb_get_property_value_length(list.get()) / 4;
            return std::find(windows, windows + count, m_window) == windows + count;
        },
        2.0);
}

void TestWindow::addPatch(QRect relative, QColor colour) {
    xcb_connection_t* c = m_display.get();
    const xcb_window_t patch = xcb_generate_id(c);
    const uint32_t values[] = {m_display.pixel(colour)};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, patch, m_window, int16_t(relative.x()), int16_t(relative.y()),
                      uint16_t(relative.width()), uint16_t(relative.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
    xcb_map_window(c, patch);
}

xcb_window_t TestWindow::addNested(QRect relative, int containers, QColor colour, const QString& windowClass,
                                   std::optional<uint32_t> pid) {
    return addEmbedded(m_display, {.parent = m_window,
                                   .rect = relative,
                                   .containers = containers,
                                   .colour = colour,
                                   .windowClass = windowClass,
                                   .pid = pid});
}

namespace {

// A pixmap of the window's size in the colour with the text in black, which the server draws as
// the window's background whenever it shows.
xcb_pixmap_t textPixmap(TestDisplay& display, xcb_window_t parent, QSize size, QColor colour, const QString& text) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    {
        QPainter painter(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(28);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(image.rect().adjusted(12, 12, -12, -12), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                         text);
    }
    xcb_connection_t* c = display.get();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, display.rootDepth(), pixmap, parent, uint16_t(size.width()), uint16_t(size.height()));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    // Format_RGB32 is 0xffRRGGBB in host order, as a 24-bit TrueColor server on this machine reads
    // 32-bit pixels; sent a few lines at a time to stay below the request size limit.
    const int rows = std::max(1, 60'000 / size.width());
    for (int y = 0; y < size.height(); y += rows) {
        const int height = std::min(rows, size.height() - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(size.width()), uint16_t(height), 0, int16_t(y),
                      0, display.rootDepth(), uint32_t(size.width() * height * 4), image.constScanLine(y));
    }
    xcb_free_gc(c, gc);
    return pixmap;
}

} // namespace

QRect siblingRect(const EmbeddedSpec& spec, int index) {
    constexpr int kPerRow = 60;
    return QRect(spec.rect.x() + (index % kPerRow) * 10, spec.rect.bottom() + 11 + (index / kPerRow) * 6, 10, 6);
}

xcb_window_t addEmbedded(TestDisplay& display, const EmbeddedSpec& spec) {
    xcb_connection_t* c = display.get();
    for (int i = 0; i < spec.siblings; ++i) {
        const QRect rect = siblingRect(spec, i);
        const xcb_window_t sibling = xcb_generate_id(c);
        const uint32_t values[] = {display.pixel(spec.siblingColour)};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, sibling, spec.parent, int16_t(rect.x()), int16_t(rect.y()),
                          uint16_t(rect.width()), uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(c, sibling);
    }
    xcb_window_t parent = spec.parent;
    QRect rect = spec.rect;
    for (int level = 0; level <= spec.containers; ++level) {
        const xcb_window_t window = xcb_generate_id(c);
        const bool classed = level == spec.containers;
        const uint32_t values[] = {classed && !spec.text.isEmpty()
                                       ? textPixmap(display, parent, rect.size(), spec.colour, spec.text)
                                       : display.pixel(spec.colour)};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, parent, int16_t(rect.x()), int16_t(rect.y()),
                          uint16_t(rect.width()), uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT,
                          classed && !spec.text.isEmpty() ? XCB_CW_BACK_PIXMAP : XCB_CW_BACK_PIXEL, values);
        if (classed && !spec.text.isEmpty())
            xcb_free_pixmap(c, values[0]);
        xcb_map_window(c, window);
        parent = window;
        rect = QRect(QPoint(0, 0), rect.size());
    }
    const QByteArray wmClass = spec.windowClass.toLower().toLatin1() + '\0' + spec.windowClass.toLatin1() + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, parent, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        uint32_t(wmClass.size()), wmClass.constData());
    if (spec.pid)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, parent, display.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &*spec.pid);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return parent;
}

xcb_window_t TestWindow::topLevel() {
    xcb_window_t window = m_window;
    for (int i = 0; i < 8; ++i) {
        auto tree = reply(xcb_query_tree_reply(m_display.get(), xcb_query_tree(m_display.get(), window), nullptr));
        if (!tree || tree->parent == m_display.root() || tree->parent == XCB_NONE)
            return window;
        window = tree->parent;
    }
    return window;
}

bool TestWindow::show() {
    xcb_map_window(m_display.get(), m_window);
    xcb_flush(m_display.get());
    QRect last;
    int stable = 0;
    return waitUntil([&] {
        auto attributes = reply(xcb_get_window_attributes_reply(
            m_display.get(), xcb_get_window_attributes(m_display.get(), m_window), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            return false;
        if (m_spec.overrideRedirect)
            return true;
        if (topLevel() == m_window)
            return false;
        const QRect now = frameRect();
        stable = now == last ? stable + 1 : 0;
        last = now;
        return stable >= 3;
    });
}

bool activateWindow(TestDisplay& display, xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = display.atom("_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2; // from a pager: the window manager obeys without focus-stealing checks
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(display.get(), 0, display.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(display.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, above);
    xcb_flush(display.get());
    return waitUntil([&] { return display.activeWindow() == window; });
}

bool TestWindow::activate() {
    return activateWindow(m_display, m_window);
}

bool TestWindow::moveTo(QPoint root) {
    const QRect before = frameRect();
    // Without a window gravity in its hints the window manager puts the frame where asked.
    const uint32_t position[] = {uint32_t(int32_t(root.x())), uint32_t(int32_t(root.y()))};
    xcb_configure_window(m_display.get(), m_window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
    xcb_flush(m_display.get());
    QRect last;
    int stable = 0;
    return waitUntil([&] {
        const QRect now = frameRect();
        stable = now == last ? stable + 1 : 0;
        last = now;
        return now.topLeft() != before.topLeft() && stable >= 3;
    });
}

void TestWindow::fill(QColor colour) {
    xcb_connection_t* c = m_display.get();
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const uint32_t foreground[] = {m_display.pixel(colour)};
    xcb_create_gc(c, gc, m_window, XCB_GC_FOREGROUND, foreground);
    const xcb_rectangle_t all{0, 0, uint16_t(m_spec.rect.width()), uint16_t(m_spec.rect.height())};
    xcb_poly_fill_rectangle(c, m_window, gc, 1, &all);
    xcb_free_gc(c, gc);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

QRect clientRectOf(TestDisplay& display, xcb_window_t window) {
    auto translated = reply(xcb_translate_coordinates_reply(
        display.get(), xcb_translate_coordinates(display.get(), window, display.root(), 0, 0), nullptr));
    auto geometry = reply(xcb_get_geometry_reply(display.get(), xcb_get_geometry(display.get(), window), nullptr));
    if (!translated || !geometry)
        return {};
    return QRect(translated->dst_x, translated->dst_y, geometry->width, geometry->height);
}

QRect TestWindow::clientRect() {
    return clientRectOf(m_display, m_window);
}

QRect TestWindow::frameRect() {
    const xcb_window_t frame = topLevel();
    auto geometry = reply(xcb_get_geometry_reply(m_display.get(), xcb_get_geometry(m_display.get(), frame), nullptr));
    if (!geometry)
        return {};
    return QRect(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                 geometry->height + 2 * geometry->border_width);
}

std::unique_ptr<TestProgram> TestProgram::start(const QString& path, QString* why, const Options& options) {
    std::unique_ptr<TestProgram> program(new TestProgram());
    QString runAs = path;
    if (!options.programName.isEmpty()) {
        runAs = program->m_folder.filePath(options.programName);
        if (!program->m_folder.isValid() || !QFile::copy(path, runAs)) {
            *why = QStringLiteral("could not copy the test program");
            return nullptr;
        }
    }
    if (options.heldOpen) {
        // Opened in the child, without close-on-exec, so that the program holds it.
        const QByteArray held = QFile::encodeName(*options.heldOpen);
        program->m_process.setChildProcessModifier([held] { ::open(held.constData(), O_RDONLY); });
    }
    program->m_process.setProgram(runAs);
    program->m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program->m_process.start();
    if (!program->m_process.waitForStarted(10000)) {
        *why = QStringLiteral("the test program did not start");
        return nullptr;
    }
    return program;
}

TestProgram::~TestProgram() {
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(20000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

xcb_window_t TestProgram::show(const TestWindow::Spec& spec, int connection) {
    const auto encoded = [](const QString& value) { return value.toUtf8().toPercentEncoding(); };
    QByteArray line = "window connection=" + QByteArray::number(connection) + " rect=" +
                      encoded(QStringLiteral("%1,%2,%3,%4")
                                  .arg(spec.rect.x())
                                  .arg(spec.rect.y())
                                  .arg(spec.rect.width())
                                  .arg(spec.rect.height())) +
                      " colour=" + encoded(spec.colour.name());
    if (!spec.windowClass.isEmpty())
        line += " class=" + encoded(spec.windowClass);
    if (spec.instanceName)
        line += " instance=" + encoded(*spec.instanceName);
    if (spec.netTitle)
        line += " title=" + encoded(*spec.netTitle);
    if (!spec.setPid)
        line += " pid=none";
    else if (spec.pid)
        line += " pid=" + QByteArray::number(*spec.pid);
    if (spec.overrideRedirect)
        line += " override=1";
    if (spec.transientFor)
        line += " transient=" + QByteArray::number(*spec.transientFor);
    if (spec.clientLeader)
        line += " leader=" + QByteArray::number(*spec.clientLeader);
    if (spec.role)
        line += " role=" + spec.role->toPercentEncoding();
    if (spec.windowType)
        line += " type=" + spec.windowType->toPercentEncoding();
    return ask(line);
}

xcb_window_t TestProgram::embed(const EmbeddedSpec& spec, int connection) {
    const auto encoded = [](const QString& value) { return value.toUtf8().toPercentEncoding(); };
    QByteArray line = "embed connection=" + QByteArray::number(connection) +
                      " parent=" + QByteArray::number(spec.parent) + " rect=" +
                      encoded(QStringLiteral("%1,%2,%3,%4")
                                  .arg(spec.rect.x())
                                  .arg(spec.rect.y())
                                  .arg(spec.rect.width())
                                  .arg(spec.rect.height())) +
                      " containers=" + QByteArray::number(spec.containers) + " colour=" + encoded(spec.colour.name()) +
                      " class=" + encoded(spec.windowClass) + " siblings=" + QByteArray::number(spec.siblings) +
                      " siblingcolour=" + encoded(spec.siblingColour.name());
    if (spec.pid)
        line += " pid=" + QByteArray::number(*spec.pid);
    if (!spec.text.isEmpty())
        line += " text=" + encoded(spec.text);
    return ask(line);
}

xcb_window_t TestProgram::ask(const QByteArray& line) {
    m_process.write(line + '\n');
    if (!m_process.waitForBytesWritten(5000))
        return 0;
    while (!m_process.canReadLine())
        if (!m_process.waitForReadyRead(20000))
            return 0;
    return xcb_window_t(m_process.readLine().trimmed().toUInt());
}

} // namespace pastframe::testing
