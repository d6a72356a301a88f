#pragma once

#include "capture/dbus/ShownNoticeIds.h"
#include "engine/UserNotifying.h"
#include "engine/base/Error.h"

#include <QDBusConnection>
#include <QHash>
#include <QString>
#include <mutex>

namespace pastframe {

class UserNotificationError : public Error {
public:
    explicit UserNotificationError(QString message) : m_message(std::move(message)) {}
    QString domain() const override { return QStringLiteral("Pastframe.UserNotificationError"); }
    int code() const override { return 1; }
    QString description() const override { return QStringLiteral("The notification was not shown: ") + m_message; }

private:
    QString m_message;
};

// org.freedesktop.Notifications on the session bus. The service's own notice ids stand in for
// the notice identifiers: a notice is sent with replaces_id of the previous notice with the same
// identifier, so the desktop shows one notice per identifier. With a file to keep them in, the
// ids outlive the run, and a notice replaces the one an earlier run left with the same identifier.
class DBusUserNotifier final : public UserNotifying {
public:
    // The session bus by default.
    DBusUserNotifier();
    explicit DBusUserNotifier(QDBusConnection bus, QString shownNoticesPath = {});

    bool isAuthorized() override;
    void post(const UserNotice& notice) override;
    // Sends the notice and returns at once, for the GUI thread: nothing waits for the service, so
    // a refusal goes unseen and the notice does not replace an earlier one.
    void postWithoutWaiting(const UserNotice& notice);
    // The service's id of the last notice shown with this identifier; 0 before the first.
    uint serviceId(const QString& identifier) const;

private:
    // The unique bus name of the service that shows the notices now; empty when none answers.
    QString serverName() const;

    QDBusConnection m_bus;
    ShownNoticeIds m_shown;
    mutable std::mutex m_mutex;
    // The ids that m_server gave.
    QString m_server;
    QHash<QString, uint> m_serviceIds;
};

} // namespace pastframe
