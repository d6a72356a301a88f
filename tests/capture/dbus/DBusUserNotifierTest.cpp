// The battery notice reaches the desktop's notification service (dunst on the test desktop).
#include "capture/dbus/DBusUserNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <gtest/gtest.h>

using namespace pastframe;

TEST(DBusUserNotifier, PostsToTheNotificationServiceAndReplacesItsOwnNotice) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")))
        GTEST_SKIP() << "no notification service on the session bus";
    DBusUserNotifier notifier;
    ASSERT_TRUE(notifier.isAuthorized());
    const UserNotice notice{QStringLiteral("capture.paused.battery"), QStringLiteral("Pastframe Paused Recording"),
                            QStringLiteral("Recording paused because your computer is on battery power.")};
    EXPECT_NO_THROW(notifier.post(notice));
    const uint first = notifier.serviceId(notice.identifier);
    EXPECT_NE(first, 0u);
    EXPECT_NO_THROW(notifier.post(notice));
    EXPECT_EQ(notifier.serviceId(notice.identifier), first) << "the second notice replaced the first";
}

TEST(DBusUserNotifier, WithoutAServiceItIsNotAuthorized) {
    DBusUserNotifier notifier(QDBusConnection(QStringLiteral("pastframe-no-bus")));
    EXPECT_FALSE(notifier.isAuthorized());
    EXPECT_THROW(notifier.post({QStringLiteral("x"), QStringLiteral("t"), QStringLiteral("b")}), UserNotificationError);
}
