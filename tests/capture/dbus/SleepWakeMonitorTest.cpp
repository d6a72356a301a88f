// Sleep and wake signals from the buses reach the engine. Uses the session bus for both buses;
// skips without one.
#include "capture/dbus/SleepWakeMonitor.h"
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

} // namespace
