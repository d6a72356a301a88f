#pragma once

#include "app/update/UpdateFeed.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <functional>

namespace pastframe {

// The program's own small updater. On only when the build configuration carries both a feed
// address ("SUFeedURL") and an Ed25519 public key ("SUPublicEDKey", base64 of the 32 raw bytes).
class AppUpdater final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    static inline const QString kFeedURLKey = QStringLiteral("SUFeedURL");
    static inline const QString kPublicKeyKey = QStringLiteral("SUPublicEDKey");
    static inline const QString kNotConfiguredSentence =
        QStringLiteral("The update feed and signing key are not configured for this build, so the updater is off.");

    // Reads the two settings from the build configuration.
    explicit AppUpdater(QObject* parent = nullptr);
    AppUpdater(QString feedURL, QString publicKey, QObject* parent = nullptr);

    bool isConfigured() const { return m_isConfigured; }
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    const QString& configurationError() const { return m_configurationError; }

    void start();
    void checkForUpdates();
    // Fetches the archive and keeps it only when its signature verifies.
    void download(const UpdateItem& item);

    // What shows an offered update; by default a dialog with "Download", "Skip This Version" and
    // "Remind Me Later".
    std::function<void(const UpdateItem&)> presentUpdate;
    // Where verified archives go; by default the user's download folder.
    QString downloadFolder;

signals:
    void canCheckForUpdatesChanged();
    void updateOffered(const pastframe::UpdateItem& item);
    void noUpdateFound();
    void checkFailed(const QString& reason);
    void downloadVerified(const QString& path);
    void downloadRejected(const QString& reason);

private:
    void setCanCheckForUpdates(bool value);
    void fetchFeed();
    void showUpdateDialog(const UpdateItem& item);
    bool isAllowedAddress(const QUrl& url) const;

    QNetworkAccessManager m_network;

    QString m_feedURL;
    QString m_publicKey;
    bool m_isConfigured = false;
    bool m_canCheckForUpdates = false;
    bool m_hasStarted = false;
    QString m_configurationError;
};

} // namespace pastframe
