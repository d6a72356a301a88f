#include "PrivateBus.h"
#include "capture/dbus/SystemCapturePermissionChecker.h"

#include <QDBusVariant>
#include <atomic>

using namespace pastframe;
using pastframe::testing::FakeDBusObject;
using pastframe::testing::PrivateBus;

namespace {

class PermissionCheckerBusTest : public pastframe::testing::PrivateBusTest {
protected:
    SystemCapturePermissionChecker checker() {
        SystemCapturePermissionChecker::Options options;
        options.screenProbe = [] { return true; };
        options.sessionBus = m_bus->connect(QStringLiteral("session"));
        options.timeoutMs = 150;
        return SystemCapturePermissionChecker(options);
    }
};

// The accessibility bus's status object: IsEnabled can be read and written.
FakeDBusObject::Handler a11yStatus(std::shared_ptr<std::atomic<bool>> enabled) {
    return [enabled](const QDBusMessage& message) -> std::optional<QVariantList> {
        const auto arguments = message.arguments();
        if (message.interface() != QLatin1String("org.freedesktop.DBus.Properties") ||
            arguments.value(0).toString() != QLatin1String("org.a11y.Status") ||
            arguments.value(1).toString() != QLatin1String("IsEnabled"))
            return QVariantList{};
        if (message.member() == QLatin1String("Get"))
            return QVariantList{QVariant::fromValue(QDBusVariant(enabled->load()))};
        if (message.member() == QLatin1String("Set")) {
            enabled->store(arguments.value(2).value<QDBusVariant>().variant().toBool());
            return QVariantList{};
        }
        return QVariantList{};
    };
}

FakeDBusObject::Handler notificationServer(bool answers) {
    return [answers](const QDBusMessage& message) -> std::optional<QVariantList> {
        if (!answers)
            return std::nullopt;
        if (message.member() != QLatin1String("GetServerInformation"))
            return QVariantList{};
        return QVariantList{QStringLiteral("fake"), QStringLiteral("tests"), QStringLiteral("1"),
                            QStringLiteral("1.2")};
    };
}

} // namespace

TEST_F(PermissionCheckerBusTest, AccessibilityFollowsTheBusStatusAndCanBeSwitchedOn) {
    auto enabled = std::make_shared<std::atomic<bool>>(false);
    m_bus->serve(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), a11yStatus(enabled));
    auto subject = checker();
    EXPECT_EQ(subject.accessibilityStatus(), PermissionGrantStatus::missing);
    EXPECT_TRUE(subject.requestAccessibilityAccess());
    EXPECT_TRUE(enabled->load());
    EXPECT_EQ(subject.accessibilityStatus(), PermissionGrantStatus::granted);
}

TEST_F(PermissionCheckerBusTest, NoAccessibilityBusIsMissing) {
    auto subject = checker();
    EXPECT_EQ(subject.accessibilityStatus(), PermissionGrantStatus::missing);
    EXPECT_FALSE(subject.requestAccessibilityAccess());
}

TEST_F(PermissionCheckerBusTest, NotificationsAreGrantedWhenTheServerAnswers) {
    m_bus->serve(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
                 notificationServer(true));
    auto subject = checker();
    EXPECT_EQ(subject.notificationAuthorizationStatus(), PermissionGrantStatus::granted);
    EXPECT_TRUE(subject.requestNotificationAuthorization());
}

TEST_F(PermissionCheckerBusTest, NoNotificationServerIsMissing) {
    auto subject = checker();
    EXPECT_EQ(subject.notificationAuthorizationStatus(), PermissionGrantStatus::missing);
    EXPECT_FALSE(subject.requestNotificationAuthorization());
}

TEST_F(PermissionCheckerBusTest, AHungNotificationServerIsMissingWithoutWaitingForIt) {
    FakeDBusObject* server = m_bus->serve(QStringLiteral("org.freedesktop.Notifications"),
                                          QStringLiteral("/org/freedesktop/Notifications"), notificationServer(false));
    auto subject = checker();
    EXPECT_EQ(subject.notificationAuthorizationStatus(), PermissionGrantStatus::missing);
    EXPECT_EQ(server->unanswered(), 1);
}
