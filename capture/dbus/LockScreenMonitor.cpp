#include "capture/dbus/LockScreenMonitor.h"

#include "capture/dbus/DBusQuery.h"
#include "capture/x11/ScreenLockers.h"
#include "capture/x11/X11ScreenProbe.h"

#include <QDBusPendingCall>
#include <memory>

namespace pastframe {

LockScreenMonitor::LockScreenMonitor() : LockScreenMonitor(Options{}) {}

LockScreenMonitor::LockScreenMonitor(Options options) : m_options(std::move(options)) {
    if (!m_options.x11ScreenSaverActive) {
        auto probe = std::make_shared<X11ScreenProbe>();
        m_options.x11ScreenSaverActive = [probe] {
            return probe->isScreenSaverActive() || probe->isScreenLockerShowing();
        };
    }
}

bool LockScreenMonitor::isScreenLocked() {
    if (m_options.x11ScreenSaverActive())
        return true;

    const auto getActive = [](const QString& service, const QString& path, const QString& interface) {
        return QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetActive"));
    };
    const QString freedesktop = QStringLiteral("org.freedesktop.ScreenSaver");
    const std::vector<QDBusMessage> sessionCalls = {
        getActive(freedesktop, QStringLiteral("/org/freedesktop/ScreenSaver"), freedesktop),
        getActive(QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver"),
                  QStringLiteral("org.gnome.ScreenSaver")),
        getActive(QStringLiteral("org.kde.screensaver"), QStringLiteral("/ScreenSaver"), freedesktop),
    };
    const std::vector<QDBusMessage> systemCalls = {
        DBusQuery::propertyGet(QStringLiteral("org.freedesktop.login1"), m_options.logindSessionPath,
                               QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("LockedHint")),
    };
    // Every question is in flight before any is waited for: a hung service costs one timeout.
    std::vector<QDBusPendingCall> pending;
    if (m_options.sessionBus.isConnected())
        for (const auto& call : sessionCalls)
            pending.push_back(m_options.sessionBus.asyncCall(call, m_options.timeoutMs));
    if (m_options.systemBus.isConnected())
        for (const auto& call : systemCalls)
            pending.push_back(m_options.systemBus.asyncCall(call, m_options.timeoutMs));
    std::vector<std::optional<QDBusMessage>> replies;
    for (auto& call : pending) {
        call.waitForFinished();
        const QDBusMessage reply = call.reply();
        replies.push_back(reply.type() == QDBusMessage::ReplyMessage ? std::optional(reply) : std::nullopt);
    }
    for (const auto& reply : replies) {
        const QVariant value = DBusQuery::firstArgument(reply);
        if (value.typeId() == QMetaType::Bool && value.toBool())
            return true;
    }
    return false;
}

QSet<QString> LockScreenMonitor::lockScreenBundleIdentifiers() const {
    return x11::ScreenLockers::classes();
}

} // namespace pastframe
