#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariant>
#include <optional>
#include <vector>

namespace pastframe::DBusQuery {

// Sends every call at once and waits for all of them, each bounded by `timeoutMs`: a service that
// hangs costs at most the timeout, however many are asked. An error, a timeout or a bus that is not
// connected gives nullopt in that call's place.
std::vector<std::optional<QDBusMessage>> callAll(const QDBusConnection& bus, const std::vector<QDBusMessage>& calls,
                                                 int timeoutMs);

// org.freedesktop.DBus.Properties.Get of one property.
QDBusMessage propertyGet(const QString& service, const QString& path, const QString& interface, const QString& name);

// The first argument of a reply, unwrapped from a variant; an invalid QVariant when absent.
QVariant firstArgument(const std::optional<QDBusMessage>& reply);

} // namespace pastframe::DBusQuery
