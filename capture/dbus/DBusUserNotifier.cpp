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

DBusUserNotifier::DBusUserNotifier() : DBusUserNotifier(QDBusConnection::sessionBus()) {}

DBusUserNotifier::DBusUserNotifier(QDBusConnection bus, QString shownNoticesPath)
    : m_bus(std::move(bus)), m_shown(std::move(shownNoticesPath)) {}

QString DBusUserNotifier::serverName() const {
    QDBusConnectionInterface* daemon = m_bus.interface();
    if (!daemon)
        return {};
    const QDBusReply<QString> owner = daemon->serviceOwner(kService);
    return owner.isValid() ? owner.value() : QString();
}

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
    // An id is the server's own: one that took the service's name since numbers anew.
    const QString server = serverName();
    uint replacesId = 0;
    {
        std::lock_guard lock(m_mutex);
        if (server != m_server) {
            m_server = server;
            m_serviceIds = m_shown.load(server);
        }
        replacesId = m_serviceIds.value(notice.identifier, 0);
    }
    QDBusReply<uint> reply = bus.call(notifyCall(notice, replacesId), QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid())
        throw UserNotificationError(reply.error().message());
    std::lock_guard lock(m_mutex);
    if (server != m_server)
        return;
    m_serviceIds.insert(notice.identifier, reply.value());
    m_shown.save(server, m_serviceIds);
}

void DBusUserNotifier::postWithoutWaiting(const UserNotice& notice) {
    QDBusConnection bus = m_bus;
    if (bus.isConnected())
        bus.asyncCall(notifyCall(notice, 0));
}

} // namespace pastframe
