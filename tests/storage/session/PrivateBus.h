#pragma once

#include "tests/support/TemporaryFolder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <signal.h>

namespace pastframe::testing {

// A session bus of our own with nothing on it, and nothing it could start unless asked to.
class PrivateBus {
public:
    enum class Activation {
        none,
        // The bus starts a keyring with no password from the service file gnome-keyring installs, at
        // the first call to the keyring's name that finds no owner, as a desktop's session bus does.
        keyring,
    };

    explicit PrivateBus(Activation activation = Activation::none) {
        QString services;
        if (activation == Activation::keyring) {
            const QString folder = m_folder.filePath(QStringLiteral("services"));
            QDir().mkpath(folder);
            QFile service(folder + QStringLiteral("/org.freedesktop.secrets.service"));
            if (!service.open(QIODevice::WriteOnly))
                return;
            service.write("[D-BUS Service]\nName=org.freedesktop.secrets\n"
                          "Exec=/usr/bin/gnome-keyring-daemon --start --foreground --components=secrets\n");
            services = QStringLiteral("  <servicedir>%1</servicedir>\n").arg(folder);
        }
        const QString configuration = m_folder.filePath(QStringLiteral("bus.conf"));
        QFile file(configuration);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
%2  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                       .arg(m_folder.filePath(QStringLiteral("bus")), services)
                       .toUtf8());
        file.close();
        // What the bus starts lives in the test's folder, never in the tester's home.
        QProcessEnvironment daemonEnvironment = environment();
        daemonEnvironment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_daemon.setProcessEnvironment(daemonEnvironment);
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + configuration,
                                                       QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (m_daemon.waitForStarted(10000) && m_daemon.waitForReadyRead(10000))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        m_keyring.reset();
        m_replaced.clear();
        stop(m_daemon);
    }

    const QString& address() const { return m_address; }
    QString folder() const { return m_folder.path(); }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        // The keyring must never be able to show an unlock prompt.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("HOME"), m_folder.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_folder.filePath(QStringLiteral("home/data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder.path());
        return environment;
    }

    // Starts gnome-keyring on this bus, unlocked with the password or (without one) locked, and
    // waits until it owns its name. The previous one is stopped first.
    bool startKeyring(const std::optional<QByteArray>& password) {
        m_keyring.reset();
        auto keyring = std::make_unique<QProcess>();
        keyring->setProcessEnvironment(environment());
        keyring->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
        if (password)
            arguments.append(QStringLiteral("--unlock"));

        const bool registered = startOwnerOf(secretService(), *keyring, std::chrono::seconds(15), [&] {
                                    keyring->start(QStringLiteral("gnome-keyring-daemon"), arguments);
                                    if (!keyring->waitForStarted(10000))
                                        return false;
                                    if (password)
                                        keyring->write(*password);
                                    keyring->closeWriteChannel();
                                    return true;
                                }).has_value();
        m_keyring = std::unique_ptr<QProcess, Stopper>(keyring.release());
        return registered;
    }

    // Kills the keyring as a crash would (SIGKILL), and waits until its name has no owner.
    bool killKeyring() {
        if (!m_keyring)
            return false;
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, QUuid::createUuid().toString());
        bool gone = false;
        {
            QDBusServiceWatcher watcher(secretService(), bus, QDBusServiceWatcher::WatchForUnregistration);
            QEventLoop loop;
            QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &loop, &QEventLoop::quit);
            QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
            m_keyring->kill();
            if (bus.interface()->isServiceRegistered(secretService()).value())
                loop.exec();
            gone = !bus.interface()->isServiceRegistered(secretService()).value();
        }
        QDBusConnection::disconnectFromBus(bus.name());
        m_keyring.reset();
        return gone;
    }

    // Stops the keyring (SIGSTOP) as a hung one stops answering, or lets it go on (SIGCONT).
    bool pauseKeyring(bool paused) {
        if (!m_keyring || m_keyring->processId() <= 0)
            return false;
        return ::kill(pid_t(m_keyring->processId()), paused ? SIGSTOP : SIGCONT) == 0;
    }

    // Starts another keyring that takes the name from the one running (--replace), as a user does who
    // restarts it by hand, and waits until it owns the name; the one replaced is stopped when this
    // bus goes, should it not end by itself. With a password the new keyring unlocks (or makes) the
    // login keyring with it; without, it has none to offer.
    bool replaceKeyring(const std::optional<QByteArray>& password) {
        auto keyring = std::make_unique<QProcess>();
        keyring->setProcessEnvironment(environment());
        keyring->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QStringLiteral("--replace"), QStringLiteral("--foreground"),
                              QStringLiteral("--components=secrets")};
        if (password)
            arguments.append(QStringLiteral("--unlock"));
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, QUuid::createUuid().toString());
        bool replaced = false;
        {
            QDBusServiceWatcher watcher(secretService(), bus, QDBusServiceWatcher::WatchForOwnerChange);
            QEventLoop loop;
            const auto ownedByNew = [&] {
                const QDBusReply<uint> pid = bus.interface()->servicePid(secretService());
                return pid.isValid() && qint64(pid.value()) == keyring->processId();
            };
            QObject::connect(&watcher, &QDBusServiceWatcher::serviceOwnerChanged, &loop, [&] {
                if (ownedByNew())
                    loop.quit();
            });
            QObject::connect(keyring.get(), &QProcess::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
            keyring->start(QStringLiteral("gnome-keyring-daemon"), arguments);
            if (keyring->waitForStarted(10000)) {
                if (password)
                    keyring->write(*password);
                keyring->closeWriteChannel();
                if (!ownedByNew())
                    loop.exec();
                replaced = ownedByNew();
            }
        }
        QDBusConnection::disconnectFromBus(bus.name());
        if (m_keyring)
            m_replaced.push_back(std::move(m_keyring));
        m_keyring = std::unique_ptr<QProcess, Stopper>(keyring.release());
        return replaced;
    }

    // Starts `process` with `start` (false: it did not start) and waits, at most `limit`, until
    // something owns `name` on this bus or the process ends: the owner's process id, if any.
    std::optional<uint> startOwnerOf(const QString& name, QProcess& process, std::chrono::milliseconds limit,
                                     const std::function<bool()>& start) const {
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, QUuid::createUuid().toString());
        std::optional<uint> owner;
        {
            QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForRegistration);
            QEventLoop loop;
            QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
            QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(limit, &loop, &QEventLoop::quit);
            if (start()) {
                if (!bus.interface()->isServiceRegistered(name).value())
                    loop.exec();
                if (const QDBusReply<uint> pid = bus.interface()->servicePid(name); pid.isValid())
                    owner = pid.value();
            }
        }
        QDBusConnection::disconnectFromBus(bus.name());
        return owner;
    }

private:
    static QString secretService() { return QStringLiteral("org.freedesktop.secrets"); }
    static void stop(QProcess& process) {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }
    struct Stopper {
        void operator()(QProcess* process) const {
            stop(*process);
            delete process;
        }
    };

    TemporaryFolder m_folder;
    QProcess m_daemon;
    QString m_address;
    std::unique_ptr<QProcess, Stopper> m_keyring;
    std::vector<std::unique_ptr<QProcess, Stopper>> m_replaced;
};

#define REQUIRE_PRIVATE_BUS(bus)                                                                                       \
    if ((bus).address().isEmpty())                                                                                     \
    GTEST_SKIP() << "could not start a private dbus-daemon"

} // namespace pastframe::testing
