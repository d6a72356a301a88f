#include "app/x11/TimelineHotKeyController.h"

#include "engine/base/AppLogger.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <array>
#include <memory>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace pastframe {

namespace {

constexpr uint16_t kLockMask = XCB_MOD_MASK_LOCK;
// NumLock sits on Mod2 in every layout Xorg and Xvfb ship.
constexpr uint16_t kNumLockMask = XCB_MOD_MASK_2;
constexpr std::array<uint16_t, 4> kIgnoredVariants = {0, kLockMask, kNumLockMask, kLockMask | kNumLockMask};
constexpr uint8_t kBadAccess = 10;

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};

xcb_connection_t* qtConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

TimelineHotKeyController::TimelineHotKeyController(QObject* parent) : TimelineHotKeyController(qtConnection(), parent) {
    if (m_connection && qGuiApp) {
        qGuiApp->installNativeEventFilter(this);
        m_filterInstalled = true;
    }
}

TimelineHotKeyController::TimelineHotKeyController(xcb_connection_t* connection, QObject* parent)
    : QObject(parent), m_connection(connection) {
    if (m_connection) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_root = screen ? screen->root : 0;
        if (!m_root)
            m_connection = nullptr;
    }
}

TimelineHotKeyController::~TimelineHotKeyController() {
    if (m_filterInstalled && qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
    if (m_connection) {
        ungrab(m_keycodes, m_modifierMask);
        xcb_flush(m_connection);
    }
}

QVector<uint8_t> TimelineHotKeyController::keycodesFor(uint32_t keysym) const {
    QVector<uint8_t> result;
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(xcb_key_symbols_alloc(m_connection),
                                                                                &xcb_key_symbols_free);
    if (!symbols)
        return result;
    std::unique_ptr<xcb_keycode_t, FreeDeleter> codes(xcb_key_symbols_get_keycode(symbols.get(), keysym));
    if (!codes)
        return result;
    for (const xcb_keycode_t* code = codes.get(); *code != XCB_NO_SYMBOL; ++code) {
        if (!result.contains(*code))
            result.append(*code);
    }
    return result;
}

void TimelineHotKeyController::ungrab(const QVector<uint8_t>& keycodes, uint16_t modifierMask) {
    for (uint8_t keycode : keycodes) {
        for (uint16_t variant : kIgnoredVariants)
            xcb_ungrab_key(m_connection, keycode, m_root, modifierMask | variant);
    }
}

TimelineHotKeyController::Outcome TimelineHotKeyController::registerHotKey(uint32_t keysym, uint16_t modifierMask,
                                                                           std::function<void()> action) {
    m_action = std::move(action);
    return updateShortcut(keysym, modifierMask);
}

TimelineHotKeyController::Outcome TimelineHotKeyController::updateShortcut(uint32_t keysym, uint16_t modifierMask,
                                                                           Attempt attempt) {
    if (!m_connection) {
        qCWarning(AppLogger::appLifecycle, "Global hot key unavailable: no X11 display connection");
        return Outcome::unavailable;
    }
    modifierMask &= ~(kLockMask | kNumLockMask);
    if (!m_keycodes.isEmpty() && keysym == m_keysym && modifierMask == m_modifierMask)
        return Outcome::registered;

    const QVector<uint8_t> keycodes = keycodesFor(keysym);
    if (keycodes.isEmpty()) {
        if (attempt == Attempt::retry)
            qCDebug(AppLogger::appLifecycle, "Global hot key: keysym 0x%x still has no key on this keyboard", keysym);
        else
            qCWarning(AppLogger::appLifecycle, "Global hot key: keysym 0x%x has no key on this keyboard", keysym);
        return Outcome::unavailable;
    }

    // A key code the old grab already holds with the same mask needs no new grab (and must not be
    // released below); everything else is grabbed and checked before the old grab goes.
    std::vector<std::pair<xcb_void_cookie_t, std::pair<uint8_t, uint16_t>>> cookies;
    for (uint8_t keycode : keycodes) {
        if (modifierMask == m_modifierMask && m_keycodes.contains(keycode))
            continue;
        for (uint16_t variant : kIgnoredVariants) {
            const uint16_t mask = modifierMask | variant;
            cookies.push_back(
                {xcb_grab_key_checked(m_connection, 1, m_root, mask, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                 {keycode, mask}});
        }
    }
    bool refused = false;
    std::vector<std::pair<uint8_t, uint16_t>> granted;
    for (const auto& [cookie, grab] : cookies) {
        std::unique_ptr<xcb_generic_error_t, FreeDeleter> error(xcb_request_check(m_connection, cookie));
        if (error) {
            refused = true;
            if (error->error_code != kBadAccess)
                qCWarning(AppLogger::appLifecycle, "Global hot key grab failed with X error %d", error->error_code);
        } else {
            granted.push_back(grab);
        }
    }
    if (refused) {
        for (const auto& [keycode, mask] : granted)
            xcb_ungrab_key(m_connection, keycode, m_root, mask);
        xcb_flush(m_connection);
        if (attempt == Attempt::retry)
            qCDebug(AppLogger::appLifecycle, "Global hot key still held by another program");
        else
            qCWarning(AppLogger::appLifecycle, "Global hot key refused: another program holds the combination");
        return Outcome::refused;
    }

    QVector<uint8_t> released;
    for (uint8_t keycode : m_keycodes) {
        if (!(modifierMask == m_modifierMask && keycodes.contains(keycode)))
            released.append(keycode);
    }
    ungrab(released, m_modifierMask);
    xcb_flush(m_connection);
    m_keycodes = keycodes;
    m_keysym = keysym;
    m_modifierMask = modifierMask;
    qCInfo(AppLogger::appLifecycle, attempt == Attempt::retry ? "Global hot key registered once it was free again"
                                                              : "Global hot key registered");
    return Outcome::registered;
}

bool TimelineHotKeyController::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || m_keycodes.isEmpty())
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
        return false;
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (press->event != m_root || !m_keycodes.contains(press->detail))
        return false;
    const uint16_t state = press->state & ~(kLockMask | kNumLockMask) & 0xff;
    if (state != m_modifierMask)
        return false;
    QMetaObject::invokeMethod(this, &TimelineHotKeyController::runAction, Qt::QueuedConnection);
    return true;
}

void TimelineHotKeyController::runAction() {
    if (m_action)
        m_action();
}

} // namespace pastframe
