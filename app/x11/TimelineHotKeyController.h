#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>

struct xcb_connection_t;

namespace pastframe {

// The one system-wide shortcut of the program: a passive key grab on the root window of the X
// display Qt runs on. The grab is made once for each NumLock/CapsLock state, since X matches the
// modifier state exactly and a grab without those bits would miss every press while NumLock is on.
// Presses reach the controller through Qt's native event filter; the action always runs on a later
// turn of the event loop, never inside event dispatch.
class TimelineHotKeyController final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // `refused`: another client holds the combination; `unavailable`: no X display, or no key of the
    // keyboard makes the key. In both cases the previous grab stays as it was.
    enum class Outcome { registered, refused, unavailable };
    // A retry, made while another program may still hold the combination, logs a refusal only at
    // debug level.
    enum class Attempt { first, retry };

    // Uses Qt's own X connection; without one (another platform) every registration is unavailable.
    explicit TimelineHotKeyController(QObject* parent = nullptr);
    // For tests: a given connection whose events the caller feeds to nativeEventFilter().
    TimelineHotKeyController(xcb_connection_t* connection, QObject* parent);
    ~TimelineHotKeyController() override;

    // Replaces the action and grabs the combination (keysym + X11 modifier mask).
    Outcome registerHotKey(uint32_t keysym, uint16_t modifierMask, std::function<void()> action);
    // Grabs the new combination first and releases the old one only once the new one is held: a
    // combination another program holds leaves the old one working. The action stays.
    Outcome updateShortcut(uint32_t keysym, uint16_t modifierMask, Attempt attempt = Attempt::first);

    bool isRegistered() const { return !m_keycodes.isEmpty(); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void runAction();
    void ungrab(const QVector<uint8_t>& keycodes, uint16_t modifierMask);
    QVector<uint8_t> keycodesFor(uint32_t keysym) const;

    xcb_connection_t* m_connection = nullptr;
    uint32_t m_root = 0;
    QVector<uint8_t> m_keycodes;
    uint32_t m_keysym = 0;
    uint16_t m_modifierMask = 0;
    std::function<void()> m_action;
    bool m_filterInstalled = false;
};

} // namespace pastframe
