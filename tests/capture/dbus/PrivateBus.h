#pragma once

#include "tests/support/TemporaryFolder.h"
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QThread>
#include <QVariantList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pastframe::testing {

// One object of a fake D-Bus service. The handler gives the reply's arguments, or nullopt to keep
// the call unanswered for ever (a hung service); the calls it left unanswered are kept.
class FakeDBusObject final : public QDBusVirtualObject {
public:
    using Handler = std::function<std::optional<QVariantList>(const QDBusMessage&)>;
    explicit FakeDBusObject(Handler handler) : m_handler(std::move(handler)) {}

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    int calls() const;
    int unanswered() const;

private:
    Handler m_handler;
    mutable std::mutex m_mutex;
    int m_calls = 0;
    std::vector<QDBusMessage> m_unanswered;
};

// A message bus of the test's own (a dbus-daemon child), so well-known names such as
// org.freedesktop.UPower can be owned by fakes without touching any other bus.
class PrivateBus {
public:
    // nullptr when dbus-daemon cannot run; `why` says why.
    static std::unique_ptr<PrivateBus> start(QString* why);
    ~PrivateBus();

    // A new client connection to the bus.
    QDBusConnection connect(const QString& name);
    // Owns `service` and serves `object` at `path` from a connection of its own.
    FakeDBusObject* serve(const QString& service, const QString& path, FakeDBusObject::Handler handler);

    // A handler answering org.freedesktop.DBus.Properties.Get of one property with a value.
    static FakeDBusObject::Handler property(const QString& interface, const QString& name, QVariant value);

private:
    PrivateBus() = default;
    TemporaryFolder m_folder;
    QProcess m_daemon;
    // The fakes answer from a thread of their own: the code under test blocks the main thread
    // while it waits for them.
    QThread m_serviceThread;
    QString m_address;
    QStringList m_connections;
    std::vector<std::unique_ptr<FakeDBusObject>> m_objects;
};

// A test fixture with a private bus; skips when dbus-daemon is missing.
class PrivateBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString why;
        m_bus = PrivateBus::start(&why);
        if (!m_bus)
            GTEST_SKIP() << why.toStdString();
    }
    std::unique_ptr<PrivateBus> m_bus;
};

} // namespace pastframe::testing
