// Sleep and wake signals from the buses reach the engine. Uses the session bus for both buses;
// skips without one.
#include "capture/dbus/SleepWakeMonitor.h"
#include "tests/capture/dbus/PrivateBus.h"
#include "tests/engine/EngineHarness.h"

#include <QDBusMessage>
#include <QSignalSpy>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

void emitSignal(QDBusConnection bus, const QString& path, const QString& interface, const QString& name, bool value) {
    QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
    message << value;
    bus.send(message);
}

TEST(SleepWakeMonitor, SleepStopsCaptureAndWakeResumesItOneSecondLater) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no D-Bus session bus";
    // The test's own connection stands in for logind and the screen saver.
    SleepWakeMonitor monitor(bus, bus, SleepWakeMonitor::Sources{bus.baseService(), bus.baseService()});
    ASSERT_TRUE(monitor.isWatchingSystemSleep());
    EngineHarness h;
    h.build();
    monitor.drive(*h.engine);
    QSignalSpy sleeps(&monitor, &SleepWakeMonitor::willSleep);
    QSignalSpy wakes(&monitor, &SleepWakeMonitor::didWake);
    h.engine->startScreenCapture();
    h.tick();

    emitSignal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", true);
    ASSERT_TRUE(pumpUntil([&] { return sleeps.count() == 1; }));
    EXPECT_FALSE(h.engine->isScreenRunning());
    EXPECT_TRUE(h.settings->recordScreenEnabled());

    emitSignal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", false);
    ASSERT_TRUE(pumpUntil([&] { return wakes.count() == 1; }));
    EXPECT_TRUE(h.engine->isWakeResumePending());
    h.advance(1.0);
    EXPECT_TRUE(h.engine->isScreenRunning());

    emitSignal(bus, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", true);
    ASSERT_TRUE(pumpUntil([&] { return sleeps.count() == 2; }));
    EXPECT_FALSE(h.engine->isScreenRunning());
}

// The login manager and the screen saver on a system and a session bus of the test's own, under
// their real names. Meanwhile the tray asks the engine to resume every 2 seconds, as it does on
// the desktop: no frame may be stored between a sleep (or lock) and its wake.
class SleepWakeOnPrivateBuses : public PrivateBusTest {};

TEST_F(SleepWakeOnPrivateBuses, NoFrameIsStoredFromSleepOrLockUntilTheWakeWhateverThePollAsks) {
    QDBusConnection logind = m_bus->connect(QStringLiteral("logind"));
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    QDBusConnection screenSaver = m_bus->connect(QStringLiteral("screensaver"));
    ASSERT_TRUE(screenSaver.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    SleepWakeMonitor monitor(m_bus->connect(QStringLiteral("system")), m_bus->connect(QStringLiteral("session")),
                             SleepWakeMonitor::Sources{});
    ASSERT_TRUE(monitor.isWatchingSystemSleep());
    QSignalSpy sleeps(&monitor, &SleepWakeMonitor::willSleep);
    QSignalSpy wakes(&monitor, &SleepWakeMonitor::didWake);

    EngineHarness h;
    for (int i = 0; i < 200; ++i)
        h.capturer->images.push_back(signedImage(i % 2 == 0 ? 0 : ~uint64_t(0)));
    h.build();
    monitor.drive(*h.engine);
    ASSERT_TRUE(h.engine->startScreenCapture());
    const auto pollFor = [&](int seconds) {
        for (int elapsed = 0; elapsed < seconds; elapsed += 2) {
            h.engine->resumeCaptureIfReady();
            h.advance(2.0);
        }
    };
    pollFor(6);

    struct Pause {
        const char* name;
        QDBusConnection* sender;
        const char* path;
        const char* interface;
        const char* member;
    };
    const Pause pauses[] = {
        {"system sleep", &logind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep"},
        {"screen saver", &screenSaver, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged"},
    };
    for (const Pause& pause : pauses) {
        SCOPED_TRACE(pause.name);
        const qsizetype beforeSleep = h.store->storedFrames.size();
        ASSERT_GT(beforeSleep, 0);
        emitSignal(*pause.sender, pause.path, pause.interface, pause.member, true);
        ASSERT_TRUE(pumpUntil([&] { return sleeps.count() == 1; }));
        pollFor(20);
        EXPECT_FALSE(h.engine->isScreenRunning());
        EXPECT_EQ(h.store->storedFrames.size(), beforeSleep) << "frames stored between sleep and wake";

        emitSignal(*pause.sender, pause.path, pause.interface, pause.member, false);
        ASSERT_TRUE(pumpUntil([&] { return wakes.count() == 1; }));
        pollFor(4);
        EXPECT_TRUE(h.engine->isScreenRunning());
        EXPECT_GT(h.store->storedFrames.size(), beforeSleep) << "recording came back after the wake";
        sleeps.clear();
        wakes.clear();
    }
}

} // namespace
