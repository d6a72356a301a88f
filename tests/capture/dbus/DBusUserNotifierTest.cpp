// Notices reach the desktop's notification service (dunst on the test desktop), and one that must
// stay on screen is asked for in the words servers keep on screen (a fake server on a private bus).
#include "capture/dbus/DBusUserNotifier.h"
#include "capture/dbus/ShownNoticeIds.h"
#include "tests/capture/dbus/PrivateBus.h"
#include "tests/support/TemporaryFolder.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <gtest/gtest.h>
#include <mutex>

using namespace pastframe;
using pastframe::testing::FakeDBusObject;

namespace {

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

// What a notification server is asked to show: Notify's replaces_id, hints and expire_timeout.
struct NotifyCall {
    uint replacesId = 0;
    QVariantMap hints;
    int expireTimeoutMs = 0;
};

class DBusUserNotifierServerTest : public pastframe::testing::PrivateBusTest {
protected:
    void SetUp() override {
        PrivateBusTest::SetUp();
        if (!m_bus)
            return;
        m_bus->serve(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
                     [this](const QDBusMessage& message) -> std::optional<QVariantList> {
                         if (message.member() != QLatin1String("Notify"))
                             return QVariantList{};
                         const QVariantList arguments = message.arguments();
                         std::lock_guard lock(m_mutex);
                         m_calls.push_back({arguments.value(1).toUInt(),
                                            qdbus_cast<QVariantMap>(arguments.value(6).value<QDBusArgument>()),
                                            arguments.value(7).toInt()});
                         return QVariantList{QVariant::fromValue(uint(m_calls.size()))};
                     });
    }
    std::vector<NotifyCall> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<NotifyCall> m_calls;
};

// A notice that must stay until it is replaced never expires and is critical (servers that ignore
// the timeout keep only those); the ordinary notice that replaces it takes the server's own while.
TEST_F(DBusUserNotifierServerTest, ANoticeThatStaysUntilReplacedNeverExpiresAndIsCritical) {
    DBusUserNotifier notifier(m_bus->connect(QStringLiteral("client")));
    using Stay = UserNotice::Stay;
    const struct {
        Stay stay;
        uint replaces;
        int expireTimeoutMs;
        std::optional<uchar> urgency;
    } cases[] = {
        {Stay::aWhile, 0, -1, std::nullopt},
        {Stay::untilReplaced, 1, 0, uchar(2)},
        {Stay::aWhile, 2, -1, std::nullopt},
    };
    for (const auto& c : cases) {
        UserNotice notice{QStringLiteral("storage.key-item"), QStringLiteral("title"), QStringLiteral("body")};
        notice.stay = c.stay;
        ASSERT_NO_THROW(notifier.post(notice));
    }
    const std::vector<NotifyCall> shown = calls();
    ASSERT_EQ(shown.size(), std::size(cases));
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shown[i].replacesId, cases[i].replaces);
        EXPECT_EQ(shown[i].expireTimeoutMs, cases[i].expireTimeoutMs);
        const QVariant urgency = shown[i].hints.value(QStringLiteral("urgency"));
        EXPECT_EQ(urgency.isValid(), cases[i].urgency.has_value());
        if (cases[i].urgency) {
            EXPECT_EQ(urgency.metaType(), QMetaType::fromType<uchar>()) << "a byte on the bus";
            EXPECT_EQ(urgency.value<uchar>(), *cases[i].urgency);
        }
    }
}

} // namespace
