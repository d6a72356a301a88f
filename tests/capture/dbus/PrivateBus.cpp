#include "PrivateBus.h"

#include <QDBusVariant>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

namespace pastframe::testing {

bool FakeDBusObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    const std::optional<QVariantList> answer = m_handler(message);
    std::lock_guard lock(m_mutex);
    ++m_calls;
    if (!answer) {
        m_unanswered.push_back(message);
        return true;
    }
    connection.send(message.createReply(*answer));
    return true;
}

int FakeDBusObject::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

int FakeDBusObject::unanswered() const {
    std::lock_guard lock(m_mutex);
    return int(m_unanswered.size());
}

std::unique_ptr<PrivateBus> PrivateBus::start(QString* why) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        *why = QStringLiteral("dbus-daemon is not installed");
        return nullptr;
    }
    std::unique_ptr<PrivateBus> bus(new PrivateBus);
    // No service folders: nothing installed on the machine may start on this bus by activation.
    QFile config(bus->m_folder.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        *why = QStringLiteral("cannot write the bus configuration");
        return nullptr;
    }
    config.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    config.close();
    bus->m_daemon.start(daemon, {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                                 QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!bus->m_daemon.waitForStarted(5000)) {
        *why = QStringLiteral("dbus-daemon did not start");
        return nullptr;
    }
    while (!bus->m_daemon.canReadLine() && bus->m_daemon.waitForReadyRead(5000)) {
    }
    bus->m_address = QString::fromUtf8(bus->m_daemon.readLine()).trimmed();
    if (bus->m_address.isEmpty()) {
        *why = QStringLiteral("dbus-daemon printed no address");
        return nullptr;
    }
    bus->m_serviceThread.start();
    return bus;
}

PrivateBus::~PrivateBus() {
    // Connections go first: a call still arriving must not reach a fake whose thread has stopped
    // (QtDBus hands it to that thread and the fake is deleted under it).
    for (const QString& name : m_connections)
        QDBusConnection::disconnectFromBus(name);
    m_serviceThread.quit();
    m_serviceThread.wait();
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(3000))
        m_daemon.kill();
    m_daemon.waitForFinished(3000);
}

QDBusConnection PrivateBus::connect(const QString& name) {
    const QString unique = name + QUuid::createUuid().toString(QUuid::Id128);
    m_connections << unique;
    return QDBusConnection::connectToBus(m_address, unique);
}

FakeDBusObject* PrivateBus::serve(const QString& service, const QString& path, FakeDBusObject::Handler handler) {
    QDBusConnection connection = connect(QStringLiteral("fake-") + service);
    m_objects.push_back(std::make_unique<FakeDBusObject>(std::move(handler)));
    FakeDBusObject* object = m_objects.back().get();
    object->moveToThread(&m_serviceThread);
    EXPECT_TRUE(connection.registerVirtualObject(path, object)) << path.toStdString();
    EXPECT_TRUE(connection.registerService(service)) << service.toStdString();
    return object;
}

FakeDBusObject::Handler PrivateBus::property(const QString& interface, const QString& name, QVariant value) {
    return [interface, name, value](const QDBusMessage& message) -> std::optional<QVariantList> {
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") &&
            message.member() == QLatin1String("Get") && message.arguments().value(0).toString() == interface &&
            message.arguments().value(1).toString() == name)
            return QVariantList{QVariant::fromValue(QDBusVariant(value))};
        return QVariantList{};
    };
}

} // namespace pastframe::testing
