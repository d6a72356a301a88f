#include "capture/dbus/DBusQuery.h"

#include <QDBusPendingCall>
#include <QDBusVariant>

namespace pastframe::DBusQuery {

std::vector<std::optional<QDBusMessage>> callAll(const QDBusConnection& bus, const std::vector<QDBusMessage>& calls,
                                                 int timeoutMs) {
    std::vector<std::optional<QDBusMessage>> replies(calls.size());
    if (!bus.isConnected())
        return replies;
    std::vector<QDBusPendingCall> pending;
    pending.reserve(calls.size());
    for (const QDBusMessage& call : calls)
        pending.push_back(bus.asyncCall(call, timeoutMs));
    for (size_t i = 0; i < pending.size(); ++i) {
        pending[i].waitForFinished();
        const QDBusMessage reply = pending[i].reply();
        if (reply.type() == QDBusMessage::ReplyMessage)
            replies[i] = reply;
    }
    return replies;
}

QDBusMessage propertyGet(const QString& service, const QString& path, const QString& interface, const QString& name) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << interface << name;
    return call;
}

QVariant firstArgument(const std::optional<QDBusMessage>& reply) {
    if (!reply || reply->arguments().isEmpty())
        return {};
    QVariant value = reply->arguments().constFirst();
    if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace pastframe::DBusQuery
