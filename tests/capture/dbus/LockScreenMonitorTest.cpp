#include "capture/dbus/LockScreenMonitor.h"
#include "PrivateBus.h"

using namespace pastframe;
using pastframe::testing::FakeDBusObject;
using pastframe::testing::PrivateBus;

namespace {

FakeDBusObject::Handler getActive(const QString& interface, std::optional<bool> active) {
    return [interface, active](const QDBusMessage& message) -> std::optional<QVariantList> {
        if (message.interface() != interface || message.member() != QLatin1String("GetActive"))
            return QVariantList{};
        if (!active)
            return std::nullopt;
        return QVariantList{*active};
    };
}

const QString kFreedesktop = QStringLiteral("org.freedesktop.ScreenSaver");

class LockScreenMonitorTest : public pastframe::testing::PrivateBusTest {
protected:
    LockScreenMonitor monitor(bool x11Active = false) {
        LockScreenMonitor::Options options;
        options.sessionBus = m_bus->connect(QStringLiteral("session"));
        options.systemBus = m_bus->connect(QStringLiteral("system"));
        options.x11ScreenSaverActive = [x11Active] { return x11Active; };
        options.timeoutMs = 150;
        return LockScreenMonitor(options);
    }
    void serveFreedesktop(std::optional<bool> active) {
        m_bus->serve(kFreedesktop, QStringLiteral("/org/freedesktop/ScreenSaver"), getActive(kFreedesktop, active));
    }
    FakeDBusObject* serveLogind(std::optional<bool> locked) {
        if (!locked)
            return m_bus->serve(QStringLiteral("org.freedesktop.login1"),
                                QStringLiteral("/org/freedesktop/login1/session/auto"),
                                [](const QDBusMessage&) { return std::nullopt; });
        return m_bus->serve(QStringLiteral("org.freedesktop.login1"),
                            QStringLiteral("/org/freedesktop/login1/session/auto"),
                            PrivateBus::property(QStringLiteral("org.freedesktop.login1.Session"),
                                                 QStringLiteral("LockedHint"), *locked));
    }
};

} // namespace

TEST_F(LockScreenMonitorTest, NoServiceMeansUnlocked) {
    EXPECT_FALSE(monitor().isScreenLocked());
}

TEST_F(LockScreenMonitorTest, FreedesktopScreenSaverActive) {
    serveFreedesktop(true);
    EXPECT_TRUE(monitor().isScreenLocked());
}

TEST_F(LockScreenMonitorTest, GnomeScreenSaverActive) {
    serveFreedesktop(false);
    m_bus->serve(QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver"),
                 getActive(QStringLiteral("org.gnome.ScreenSaver"), true));
    EXPECT_TRUE(monitor().isScreenLocked());
}

TEST_F(LockScreenMonitorTest, KdeScreenSaverActive) {
    m_bus->serve(QStringLiteral("org.kde.screensaver"), QStringLiteral("/ScreenSaver"), getActive(kFreedesktop, true));
    EXPECT_TRUE(monitor().isScreenLocked());
}

TEST_F(LockScreenMonitorTest, LogindLockedHint) {
    serveFreedesktop(false);
    serveLogind(true);
    EXPECT_TRUE(monitor().isScreenLocked());
}

TEST_F(LockScreenMonitorTest, EveryoneSaysUnlocked) {
    serveFreedesktop(false);
    serveLogind(false);
    EXPECT_FALSE(monitor().isScreenLocked());
}

TEST_F(LockScreenMonitorTest, TheXServersScreenSaverIsEnough) {
    serveFreedesktop(false);
    EXPECT_TRUE(monitor(true).isScreenLocked());
}

TEST_F(LockScreenMonitorTest, AServiceThatNeverAnswersDoesNotHoldTheAnswer) {
    FakeDBusObject* hung = m_bus->serve(kFreedesktop, QStringLiteral("/org/freedesktop/ScreenSaver"),
                                        getActive(kFreedesktop, std::nullopt));
    FakeDBusObject* logind = serveLogind(true);
    auto subject = monitor();
    // The hung service's question is still open when the answer comes back.
    EXPECT_TRUE(subject.isScreenLocked());
    EXPECT_EQ(hung->unanswered(), 1);
    EXPECT_EQ(logind->calls(), 1);
}

TEST_F(LockScreenMonitorTest, OnlyHungServicesReadAsUnlocked) {
    FakeDBusObject* screenSaver = m_bus->serve(kFreedesktop, QStringLiteral("/org/freedesktop/ScreenSaver"),
                                               getActive(kFreedesktop, std::nullopt));
    FakeDBusObject* logind = serveLogind(std::nullopt);
    auto subject = monitor();
    EXPECT_FALSE(subject.isScreenLocked());
    EXPECT_FALSE(subject.isScreenLocked());
    EXPECT_EQ(screenSaver->unanswered(), 2);
    EXPECT_EQ(logind->unanswered(), 2);
}

TEST_F(LockScreenMonitorTest, KnowsTheScreenLockers) {
    const QSet<QString> lockers = monitor().lockScreenBundleIdentifiers();
    for (const char* locker : {"xscreensaver", "i3lock", "light-locker", "gnome-screensaver", "xsecurelock"})
        EXPECT_TRUE(lockers.contains(QString::fromLatin1(locker))) << locker;
}
