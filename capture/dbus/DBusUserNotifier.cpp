#include "capture/dbus/DBusUserNotifier.h"

#include "engine/base/AppInfo.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

namespace pastframe {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int kCallTimeoutMs = 3000;
// Urgency is a byte on the bus: 0 low, 1 normal, 2 critical.
constexpr uchar kUrgencyCritical = 2;

QDBusMessage notifyCall(const UserNotice& notice, uint replacesId) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), AppInfo::bundleIdentifier());
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    int expireTimeoutMs = -1; // the server's own while
    if (notice.stay == UserNotice::Stay::untilReplaced) {
        // Some servers keep a notice without a timeout until it is closed; others (GNOME Shell) ignore
        // the timeout and keep only a critical one on screen.
        expireTimeoutMs = 0;
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(kUrgencyCritical));
    }
    call << AppInfo::displayName() << replacesId << QString() << notice.title << notice.body << QStringList() << hints
         << expireTimeoutMs;
    return call;
}

} // namespace

DBusUserNotifier::DBusUserNotifier() : m_bus(QDBusConnection::sessionBus()) {}

DBusUserNotifier::DBusUserNotifier(QDBusConnection bus) : m_bus(std::move(bus)) {}

uint DBusUserNotifier::serviceId(const QString& identifier) const {
    std::lock_guard lock(m_mutex);
    return m_serviceIds.value(identifier, 0);
}

bool DBusUserNotifier::isAuthorized() {
    QDBusConnection bus = m_bus;
    if (!bus.isConnected())
        return false;
    // A notification server that answers GetServerInformation (activatable services start on the call).
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetServerInformation"));
    QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void DBusUserNotifier::post(const UserNotice& notice) {
    QDBusConnection bus = m_bus;
    if (!bus.isConnected())
        throw UserNotificationError(QStringLiteral("no session bus"));
    uint replacesId = 0;
    {
        std::lock_guard lock(m_mutex);
        replacesId = m_serviceIds.value(notice.identifier, 0);
    }
    QDBusReply<uint> reply = bus.call(notifyCall(notice, replacesId), QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid())
        throw UserNotificationError(reply.error().message());
    std::lock_guard lock(m_mutex);
    m_serviceIds.insert(notice.identifier, reply.value());
}

void DBusUserNotifier::postWithoutWaiting(const UserNotice& notice) {
    QDBusConnection bus = m_bus;
    if (bus.isConnected())
        bus.asyncCall(notifyCall(notice, 0));
}

} // namespace pastframe
