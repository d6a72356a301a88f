#pragma once

#include "storage/KeyringChanges.h"
#include "storage/secret/SecretServiceHandover.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <memory>

namespace pastframe {

// Follows the keyring service's own signals on the session bus: keyrings (collections) made,
// changed or deleted, items made, changed or deleted in any of them, and the service itself coming
// and going. Each tells `changes`, so that the keys are written back within moments of their item's
// or their whole keyring's deletion, not at the next look. A service that takes the name is told at
// once; one that loses it is noted in `handover`, and told only if no other has taken the name by the
// end of its grace, when a look may start one (see SecretServiceHandover). Lives on the thread that
// makes it, whose event loop receives the signals.
class SecretServiceWatch final : public QObject {
    Q_OBJECT

public:
    // Without `handover`, any change of the name's owner is told at once.
    explicit SecretServiceWatch(std::shared_ptr<KeyringChanges> changes,
                                std::shared_ptr<SecretServiceHandover> handover = nullptr,
                                QDBusConnection bus = QDBusConnection::sessionBus());

    // Whether the bus took every subscription.
    bool isWatching() const { return m_watching; }

private Q_SLOTS:
    void changed();
    void ownerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);

private:
    // Tells of the change once the handover's grace is over, if no other change came meanwhile.
    void tellAtEndOfGrace(quint64 change);

    std::shared_ptr<KeyringChanges> m_changes;
    std::shared_ptr<SecretServiceHandover> m_handover;
    // Counts the owner's changes, so that the end of a grace tells only if none came since.
    quint64 m_ownerChanges = 0;
    QDBusConnection m_bus;
    QDBusServiceWatcher m_service;
    bool m_watching = false;
};

} // namespace pastframe
