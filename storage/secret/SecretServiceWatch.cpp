#include "storage/secret/SecretServiceWatch.h"

#include "engine/base/AppLogger.h"

namespace pastframe {

namespace {

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");

} // namespace

SecretServiceWatch::SecretServiceWatch(std::shared_ptr<KeyringChanges> changes, QDBusConnection bus)
    : m_changes(std::move(changes)), m_bus(std::move(bus)),
      m_service(kSecrets, m_bus, QDBusServiceWatcher::WatchForOwnerChange) {
    if (!m_bus.isConnected())
        return;
    // A keyring service that starts (again) may hold other keyrings than the one before.
    connect(&m_service, &QDBusServiceWatcher::serviceOwnerChanged, this, &SecretServiceWatch::changed);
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

void SecretServiceWatch::changed() {
    if (m_changes)
        m_changes->tell();
}

} // namespace pastframe
