#pragma once

#include <QObject>
#include <QString>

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

signals:
    void canCheckForUpdatesChanged();

private:
    void setCanCheckForUpdates(bool value);

    QString m_feedURL;
    QString m_publicKey;
    bool m_isConfigured = false;
    bool m_canCheckForUpdates = false;
    bool m_hasStarted = false;
    QString m_configurationError;
};

} // namespace pastframe
