#include "storage/secret/SecretServiceWatch.h"

#include "engine/base/AppLogger.h"

#include <QTimer>

namespace pastframe {

namespace {

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");

} // namespace

SecretServiceWatch::SecretServiceWatch(std::shared_ptr<KeyringChanges> changes,
                                       std::shared_ptr<SecretServiceHandover> handover, QDBusConnection bus)
    : m_changes(std::move(changes)), m_handover(std::move(handover)), m_bus(std::move(bus)),
      m_service(kSecrets, m_bus, QDBusServiceWatcher::WatchForOwnerChange) {
    if (!m_bus.isConnected())
        return;
    // A keyring service that starts (again) may hold other keyrings than the one before.
    connect(&m_service, &QDBusServiceWatcher::serviceOwnerChanged, this, &SecretServiceWatch::ownerChanged);
    m_watching = true;
    for (const char* signal : {"CollectionCreated", "CollectionDeleted", "CollectionChanged"})
        m_watching &= m_bus.connect(kSecrets, kServicePath, kServiceInterface, QString::fromLatin1(signal), this,
                                    SLOT(changed()));
    // Items live in a collection each, under paths of their own: any path.
    for (const char* signal : {"ItemCreated", "ItemDeleted", "ItemChanged"})
        m_watching &= m_bus.connect(kSecrets, QString(), kCollectionInterface, QString::fromLatin1(signal), this,
                                    SLOT(changed()));
    if (!m_watching)
        qCWarning(AppLogger::storage(),
                  "Cannot follow the keyring's changes; a key removed from it is written back at the next look");
}

void SecretServiceWatch::ownerChanged(const QString&, const QString& oldOwner, const QString& newOwner) {
    const quint64 change = ++m_ownerChanges;
    qCDebug(AppLogger::storage(), "The keyring service's name went from '%s' to '%s'", qUtf8Printable(oldOwner),
            qUtf8Printable(newOwner));
    if (m_handover)
        m_handover->ownerChanged(oldOwner, newOwner);
    if (!m_handover || !newOwner.isEmpty()) {
        changed();
        return;
    }
    tellAtEndOfGrace(change);
}

void SecretServiceWatch::tellAtEndOfGrace(quint64 change) {
    // Timed by the handover's own clock: the loss may have been noted first by a question that
    // follows the name itself, a moment before this watch heard of it.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(m_handover->remaining());
    QTimer::singleShot(std::max(remaining, std::chrono::milliseconds(1)), Qt::PreciseTimer, this, [this, change] {
        if (change != m_ownerChanges)
            return;
        if (m_handover->isPending())
            tellAtEndOfGrace(change);
        else
            changed();
    });
}

void SecretServiceWatch::changed() {
    if (m_changes)
        m_changes->tell();
}

} // namespace pastframe
