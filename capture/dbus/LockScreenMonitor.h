#pragma once

#include "engine/LockScreenMonitoring.h"

#include <QDBusConnection>
#include <QString>
#include <functional>

namespace pastframe {

// Whether the session is locked or a screen saver runs, asked afresh at every call: the
// freedesktop, GNOME and KDE ScreenSaver services' GetActive, logind's LockedHint for this session,
// and the X server (MIT-SCREEN-SAVER, xscreensaver's root property, a screen locker's windows
// covering the screen). Any one saying so is enough.
// The D-Bus questions go out together, each bounded by the timeout.
class LockScreenMonitor final : public LockScreenMonitoring {
public:
    struct Options {
        QDBusConnection sessionBus = QDBusConnection::sessionBus();
        QDBusConnection systemBus = QDBusConnection::systemBus();
        // Empty: ask the X server of $DISPLAY.
        std::function<bool()> x11ScreenSaverActive;
        QString logindSessionPath = QStringLiteral("/org/freedesktop/login1/session/auto");
        int timeoutMs = 200;
    };

    LockScreenMonitor();
    explicit LockScreenMonitor(Options options);

    bool isScreenLocked() override;
    QSet<QString> lockScreenBundleIdentifiers() const override;

private:
    Options m_options;
};

} // namespace pastframe
