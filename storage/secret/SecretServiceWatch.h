#pragma once

#include "storage/KeyringChanges.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <memory>

namespace pastframe {

// Follows the keyring service's own signals on the session bus: keyrings (collections) made,
// changed or deleted, items made, changed or deleted in any of them, and the service itself coming
// and going. Each tells `changes`, so that the keys are written back within moments of their item's
// or their whole keyring's deletion, not at the next look. Lives on the thread that makes it, whose
// event loop receives the signals.
class SecretServiceWatch final : public QObject {
    Q_OBJECT

public:
    explicit SecretServiceWatch(std::shared_ptr<KeyringChanges> changes,
                                QDBusConnection bus = QDBusConnection::sessionBus());

    // Whether the bus took every subscription.
    bool isWatching() const { return m_watching; }

private Q_SLOTS:
    void changed();

private:
    std::shared_ptr<KeyringChanges> m_changes;
    QDBusConnection m_bus;
    QDBusServiceWatcher m_service;
    bool m_watching = false;
};

} // namespace pastframe
