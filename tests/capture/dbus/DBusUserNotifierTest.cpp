// The battery notice reaches the desktop's notification service (dunst on the test desktop).
#include "capture/dbus/DBusUserNotifier.h"
#include "capture/dbus/ShownNoticeIds.h"
#include "tests/support/TemporaryFolder.h"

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

// A run that quit while its notice was up ("Delete All Data is not finished") leaves it to the next
// run's notice with the same identifier to take its place, but only on the server that showed it:
// a server started since numbers anew, and the same id may be another program's notice there.
TEST(DBusUserNotifier, ALaterRunsNoticeTakesThePlaceOfTheEarlierRunsOnTheServerThatShowedIt) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")))
        GTEST_SKIP() << "no notification service on the session bus";
    const QString server = bus.interface()->serviceOwner(QStringLiteral("org.freedesktop.Notifications"));
    const struct {
        const char* name;
        bool sameServer;
    } cases[] = {
        {"the server that showed it", true},
        {"a server started since", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pastframe::testing::TemporaryFolder folder;
        const QString kept = folder.filePath(QStringLiteral("shown-notices.json"));
        const QString identifier = QStringLiteral("storage.unavailable");
        uint earlierId = 0;
        {
            DBusUserNotifier earlier(bus, kept);
            ASSERT_NO_THROW(earlier.post({identifier, QStringLiteral("Delete All Data is not finished"),
                                          QStringLiteral("Your history could not be deleted yet.")}));
            earlierId = earlier.serviceId(identifier);
            ASSERT_NE(earlierId, 0u);
        }
        if (!c.sameServer)
            ShownNoticeIds(kept).save(QStringLiteral(":1.4294967295"), {{identifier, earlierId}});
        DBusUserNotifier later(bus, kept);
        ASSERT_NO_THROW(later.post(
            {identifier, QStringLiteral("Delete All Data is finished"), QStringLiteral("Your history is deleted.")}));
        EXPECT_EQ(later.serviceId(identifier) == earlierId, c.sameServer);
        EXPECT_EQ(ShownNoticeIds(kept).load(server).value(identifier), later.serviceId(identifier));
    }
}

TEST(DBusUserNotifier, WithoutAServiceItIsNotAuthorized) {
    DBusUserNotifier notifier(QDBusConnection(QStringLiteral("pastframe-no-bus")));
    EXPECT_FALSE(notifier.isAuthorized());
    EXPECT_THROW(notifier.post({QStringLiteral("x"), QStringLiteral("t"), QStringLiteral("b")}), UserNotificationError);
}
