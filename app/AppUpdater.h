#pragma once

#include "app/update/UpdateFeed.h"
#include "engine/Scheduler.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace pastframe {

// What a finished check or download comes to, as the user is told it.
struct UpdateOutcome {
    enum class Kind { upToDate, checkFailed, downloaded, downloadRejected };
    Kind kind = Kind::upToDate;
    // The reason of a failure or a rejection; the saved archive's path for `downloaded`.
    QString detail;

    QString title() const;
    QString text() const;
};

// The program's own small updater. On only when the build configuration carries both a feed
// address ("SUFeedURL") and an Ed25519 public key ("SUPublicEDKey", base64 of the 32 raw bytes).
//
// Once started it checks the feed at once and again every day. A check the user asked for
// ("Check for Updates...") ends in a message whatever it finds; a scheduled one says nothing
// unless it finds a newer version while the user is looking at one of the program's windows.
class AppUpdater final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    static inline const QString kFeedURLKey = QStringLiteral("SUFeedURL");
    static inline const QString kPublicKeyKey = QStringLiteral("SUPublicEDKey");
    static inline const QString kNotConfiguredSentence =
        QStringLiteral("The update feed and signing key are not configured for this build, so the updater is off.");
    static constexpr std::chrono::hours kCheckInterval{24};

    // Reads the two settings from the build configuration.
    explicit AppUpdater(QObject* parent = nullptr);
    // `scheduler` (default: the event loop's timers) spaces the scheduled checks; it must outlive
    // the updater.
    AppUpdater(QString feedURL, QString publicKey, Scheduler* scheduler = nullptr, QObject* parent = nullptr);
    ~AppUpdater() override;

    bool isConfigured() const { return m_isConfigured; }
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    const QString& configurationError() const { return m_configurationError; }

    void start();
    // A check the user asked for: its outcome is always presented.
    void checkForUpdates();
    // Fetches the archive and keeps it only when its signature verifies; the outcome is presented.
    void download(const UpdateItem& item);

    // What shows an offered update; by default a dialog with "Download", "Skip This Version" and
    // "Remind Me Later".
    std::function<void(const UpdateItem&)> presentUpdate;
    // What tells the user how a check they asked for, or a download, ended; by default a dialog.
    std::function<void(const UpdateOutcome&)> presentOutcome;
    // Whether the user looks at one of the program's windows now; by default whether the program
    // is the active application.
    std::function<bool()> isUserLooking;
    // Where verified archives go; by default the user's download folder.
    QString downloadFolder;
    // The version the user chose to skip, kept in the program's settings file; without these
    // nothing is skipped and no choice is kept.
    std::function<QString()> skippedVersion;
    std::function<void(const QString&)> skipVersion;

signals:
    void canCheckForUpdatesChanged();
    void updateOffered(const pastframe::UpdateItem& item);
    void noUpdateFound();
    void checkFailed(const QString& reason);
    void downloadVerified(const QString& path);
    void downloadRejected(const QString& reason);

private:
    enum class Origin { scheduled, user };

    void setCanCheckForUpdates(bool value);
    void check(Origin origin);
    void scheduleNextCheck();
    void finishCheck(const std::optional<UpdateOutcome>& outcome);
    void offer(const UpdateItem& item, Origin origin);
    void rejectDownload(const QString& reason);
    void showUpdateDialog(const UpdateItem& item);
    static void showOutcomeDialog(const UpdateOutcome& outcome);
    bool isAllowedAddress(const QUrl& url) const;

    QNetworkAccessManager m_network;
    std::unique_ptr<Scheduler> m_ownScheduler;
    Scheduler* m_scheduler;
    ScheduledCallHandle m_nextCheck;

    QString m_feedURL;
    QString m_publicKey;
    bool m_isConfigured = false;
    bool m_canCheckForUpdates = false;
    bool m_hasStarted = false;
    bool m_checkInFlight = false;
    // Set when the user asked while a check was out (or for the check itself): its end is told.
    bool m_userWaitsForCheck = false;
    QString m_configurationError;
};

} // namespace pastframe
