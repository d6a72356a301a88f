#pragma once

#include "storage/FileLock.h"

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace pastframe {

// One running Pastframe per user. The first start takes an flock on a file in the user's runtime
// folder ($XDG_RUNTIME_DIR/com.tovermil.Pastframe, owner-only) before it opens the store, and
// listens on a local socket beside it. A later start finds the lock taken, asks the running one
// through that socket to come forward, and exits. The lock goes with the process, however it
// ends, so a crash never leaves the user locked out.
class InstanceLock : public QObject {
    Q_OBJECT

public:
    enum class Outcome { acquired, heldElsewhere, failed };

    // `folder` is made owner-only when missing.
    explicit InstanceLock(QString folder);
    ~InstanceLock() override;

    // $XDG_RUNTIME_DIR/com.tovermil.Pastframe (Qt's fallback when the variable is missing).
    static QString defaultFolder();

    Outcome tryAcquire();
    const QString& errorText() const { return m_error; }
    // The process id of the running instance, when it could be read.
    std::optional<pid_t> holder() const { return m_lock.holder(); }

    // In the instance that holds the lock, once the application object exists: accepts the
    // requests of later starts. False (with errorText()) when the socket cannot be opened.
    bool listen();

    // In a later start: asks the running instance to come forward and waits for its answer.
    // True once the running instance confirmed the request.
    bool askRunningInstanceToComeForward(int timeoutMs) const;

    static constexpr const char* kRequest = "come-forward";

signals:
    // A later start asked for this instance's window.
    void comeForwardRequested();

private:
    QString socketPath() const;

    QString m_folder;
    FileLock m_lock;
    std::unique_ptr<QLocalServer> m_server;
    QString m_error;
};

} // namespace pastframe
