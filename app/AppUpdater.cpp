#include "app/AppUpdater.h"

#include "app/WindowPresenter.h"
#include "engine/base/AppInfo.h"
#include "engine/base/AppLogger.h"
#include "engine/diagnostics/RemoteDiagnostics.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>

namespace pastframe {

QString UpdateOutcome::title() const {
    switch (kind) {
    case Kind::upToDate:
        return QObject::tr("No Update Available");
    case Kind::checkFailed:
        return QObject::tr("Update Check Failed");
    case Kind::downloaded:
        return QObject::tr("Update Downloaded");
    case Kind::downloadRejected:
        return QObject::tr("Update Not Saved");
    }
    return {};
}

QString UpdateOutcome::text() const {
    const QString name = AppInfo::displayName();
    switch (kind) {
    case Kind::upToDate:
        return QObject::tr("%1 is up to date: %2 is the newest version.")
            .arg(name, AppInfo::shortVersion().section(QLatin1Char(' '), 1));
    case Kind::checkFailed:
        return QObject::tr("%1 could not check for updates. %2 Try again later.").arg(name, detail);
    case Kind::downloaded:
        return QObject::tr("The update was downloaded and its signature verified. It is saved as %1; install it "
                           "from there when %2 is not running.")
            .arg(detail, name);
    case Kind::downloadRejected:
        return QObject::tr("The update was not saved. %1").arg(detail);
    }
    return {};
}

namespace {

// Network errors come as a phrase without a full stop; the message adds one.
QString sentence(QString text) {
    text = text.trimmed();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text;
}

} // namespace

AppUpdater::AppUpdater(QObject* parent)
    : AppUpdater(AppInfo::infoString(kFeedURLKey), AppInfo::infoString(kPublicKeyKey), nullptr, parent) {}

AppUpdater::AppUpdater(QString feedURL, QString publicKey, Scheduler* scheduler, QObject* parent)
    : QObject(parent), m_ownScheduler(scheduler ? nullptr : std::make_unique<QtScheduler>()),
      m_scheduler(scheduler ? scheduler : m_ownScheduler.get()), m_feedURL(std::move(feedURL).trimmed()),
      m_publicKey(std::move(publicKey).trimmed()) {
    presentOutcome = &AppUpdater::showOutcomeDialog;
    isUserLooking = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    if (!m_feedURL.isEmpty() && !m_publicKey.isEmpty()) {
        m_isConfigured = true;
        qCInfo(AppLogger::updater, "Starting the Pastframe updater");
        presentUpdate = [this](const UpdateItem& item) { showUpdateDialog(item); };
        downloadFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        return;
    }
    m_configurationError = kNotConfiguredSentence;
    // The usual state of a build made from source: worth one line, not an error.
    qCInfo(AppLogger::updater, "The Pastframe updater is off: this build has no update feed and signing key");
    RemoteDiagnostics::recordBreadcrumb(RemoteDiagnostics::Operation::updaterStart, RemoteDiagnostics::Level::warning,
                                        QStringLiteral("Updater unavailable"), QStringLiteral("skipped"),
                                        {{QStringLiteral("reason"), QStringLiteral("not_configured")}});
}

AppUpdater::~AppUpdater() = default;

void AppUpdater::setCanCheckForUpdates(bool value) {
    if (m_canCheckForUpdates == value)
        return;
    m_canCheckForUpdates = value;
    emit canCheckForUpdatesChanged();
}

void AppUpdater::start() {
    if (!m_isConfigured || m_hasStarted)
        return;
    m_hasStarted = true;
    RemoteDiagnostics::recordBreadcrumb(RemoteDiagnostics::Operation::updaterStart, RemoteDiagnostics::Level::info,
                                        QStringLiteral("Updater start requested"), QStringLiteral("started"), {});
    setCanCheckForUpdates(true);
    qCInfo(AppLogger::updater, "The Pastframe updater started");
    RemoteDiagnostics::recordBreadcrumb(RemoteDiagnostics::Operation::updaterStart, RemoteDiagnostics::Level::info,
                                        QStringLiteral("Updater started"), QStringLiteral("succeeded"), {});
    check(Origin::scheduled);
}

void AppUpdater::checkForUpdates() {
    if (!m_isConfigured || !m_canCheckForUpdates) {
        qCWarning(AppLogger::updater, "An update check was requested while the Pastframe updater is unavailable");
        RemoteDiagnostics::recordBreadcrumb(RemoteDiagnostics::Operation::updaterCheck,
                                            RemoteDiagnostics::Level::warning, QStringLiteral("Update check skipped"),
                                            QStringLiteral("skipped"),
                                            {{QStringLiteral("reason"), QStringLiteral("unavailable")}});
        return;
    }
    qCInfo(AppLogger::updater, "User requested an update check");
    RemoteDiagnostics::recordBreadcrumb(RemoteDiagnostics::Operation::updaterCheck, RemoteDiagnostics::Level::info,
                                        QStringLiteral("Update check requested"), QStringLiteral("started"), {});
    check(Origin::user);
}

void AppUpdater::scheduleNextCheck() {
    // Counted from the last check of either kind, so a check the user just made is not repeated
    // by the schedule a moment later.
    m_nextCheck = m_scheduler->schedule(kCheckInterval, [this] {
        m_nextCheck.reset();
        check(Origin::scheduled);
    });
}

void AppUpdater::check(Origin origin) {
    if (origin == Origin::user)
        m_userWaitsForCheck = true;
    if (m_checkInFlight)
        return; // its end is told to whoever waits for it
    scheduleNextCheck();
    const QUrl feed(m_feedURL);
    if (!isAllowedAddress(feed)) {
        qCWarning(AppLogger::updater, "The update feed address is not HTTPS; not checking");
        const QString reason = tr("The update feed address is not an HTTPS address.");
        emit checkFailed(reason);
        finishCheck(UpdateOutcome{UpdateOutcome::Kind::checkFailed, reason});
        return;
    }
    m_checkInFlight = true;
    QNetworkReply* reply = m_network.get(QNetworkRequest(feed));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        m_checkInFlight = false;
        if (reply->error() != QNetworkReply::NoError) {
            qCWarning(AppLogger::updater, "Update check failed: %s", qUtf8Printable(reply->errorString()));
            emit checkFailed(reply->errorString());
            finishCheck(UpdateOutcome{UpdateOutcome::Kind::checkFailed, sentence(reply->errorString())});
            return;
        }
        const QVersionNumber current =
            QVersionNumber::fromString(AppInfo::infoString(QStringLiteral("CFBundleShortVersionString")));
        const std::optional<UpdateItem> item = UpdateFeed::newest(UpdateFeed::parse(reply->readAll()), current);
        const Origin origin = m_userWaitsForCheck ? Origin::user : Origin::scheduled;
        // A version the user chose to skip is only offered again when they ask.
        const QString skipped = skippedVersion ? skippedVersion() : QString();
        if (!item || (origin == Origin::scheduled && item->version.toString() == skipped)) {
            qCInfo(AppLogger::updater, "No newer version in the update feed");
            emit noUpdateFound();
            finishCheck(UpdateOutcome{UpdateOutcome::Kind::upToDate, {}});
            return;
        }
        finishCheck(std::nullopt);
        offer(*item, origin);
    });
}

void AppUpdater::finishCheck(const std::optional<UpdateOutcome>& outcome) {
    const bool told = m_userWaitsForCheck;
    m_userWaitsForCheck = false;
    if (told && outcome && presentOutcome)
        presentOutcome(*outcome);
}

void AppUpdater::offer(const UpdateItem& item, Origin origin) {
    qCInfo(AppLogger::updater, "Update %s offered", qUtf8Printable(item.displayVersion));
    emit updateOffered(item);
    const bool immediateFocus = origin == Origin::user || (isUserLooking && isUserLooking());
    qCDebug(AppLogger::updater, "Scheduled update %s found; immediateFocus=%d", qUtf8Printable(item.displayVersion),
            immediateFocus);
    if (!immediateFocus) {
        qCInfo(AppLogger::updater, "Scheduled update %s found; leaving it quiet", qUtf8Printable(item.displayVersion));
        RemoteDiagnostics::recordBreadcrumb(RemoteDiagnostics::Operation::updaterCheck, RemoteDiagnostics::Level::info,
                                            QStringLiteral("Scheduled update left quiet"), QStringLiteral("succeeded"),
                                            {{QStringLiteral("display_version"), item.displayVersion}});
        return;
    }
    if (presentUpdate)
        presentUpdate(item);
}

// Only HTTPS leaves the machine; plain HTTP is accepted for this machine's own loopback address.
bool AppUpdater::isAllowedAddress(const QUrl& url) const {
    if (url.scheme() == QStringLiteral("https"))
        return true;
    return url.scheme() == QStringLiteral("http") &&
           (url.host() == QStringLiteral("127.0.0.1") || url.host() == QStringLiteral("localhost"));
}

void AppUpdater::showUpdateDialog(const UpdateItem& item) {
    auto* box = new QMessageBox(QMessageBox::Information, tr("Software Update"),
                                tr("%1 %2 is available.").arg(AppInfo::displayName(), item.displayVersion));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(item.releaseNotes);
    QPushButton* downloadButton = box->addButton(tr("Download"), QMessageBox::AcceptRole);
    QPushButton* skipButton = box->addButton(tr("Skip This Version"), QMessageBox::DestructiveRole);
    box->addButton(tr("Remind Me Later"), QMessageBox::RejectRole);
    connect(box, &QMessageBox::finished, this, [this, box, downloadButton, skipButton, item] {
        if (box->clickedButton() == downloadButton)
            download(item);
        else if (box->clickedButton() == skipButton && skipVersion)
            skipVersion(item.version.toString());
    });
    box->setWindowModality(Qt::WindowModal);
    WindowPresenter::presentQuestion(*box);
}

void AppUpdater::showOutcomeDialog(const UpdateOutcome& outcome) {
    const bool failed =
        outcome.kind == UpdateOutcome::Kind::checkFailed || outcome.kind == UpdateOutcome::Kind::downloadRejected;
    auto* box =
        new QMessageBox(failed ? QMessageBox::Warning : QMessageBox::Information, outcome.title(), outcome.text());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(outcome.title() + QStringLiteral(" \u2014 ") + AppInfo::displayName());
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (outcome.kind == UpdateOutcome::Kind::downloaded) {
        QPushButton* showFolder = box->addButton(tr("Show in Folder"), QMessageBox::ActionRole);
        const QString folder = QFileInfo(outcome.detail).absolutePath();
        connect(showFolder, &QPushButton::clicked, box,
                [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
    }
    QPushButton* ok = box->addButton(QMessageBox::Ok);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok); // with a second button Escape and the close button would do nothing
    box->setWindowModality(Qt::WindowModal);
    WindowPresenter::presentQuestion(*box);
}

void AppUpdater::rejectDownload(const QString& reason) {
    emit downloadRejected(reason);
    if (presentOutcome)
        presentOutcome(UpdateOutcome{UpdateOutcome::Kind::downloadRejected, reason});
}

void AppUpdater::download(const UpdateItem& item) {
    if (!isAllowedAddress(item.downloadURL)) {
        rejectDownload(tr("The update's address is not an HTTPS address."));
        return;
    }
    QNetworkReply* reply = m_network.get(QNetworkRequest(item.downloadURL));
    connect(reply, &QNetworkReply::finished, this, [this, reply, item] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            qCWarning(AppLogger::updater, "Update download failed: %s", qUtf8Printable(reply->errorString()));
            rejectDownload(sentence(reply->errorString()));
            return;
        }
        const QByteArray archive = reply->readAll();
        if (!UpdateFeed::verifySignature(archive, item.signature, m_publicKey)) {
            qCCritical(AppLogger::updater, "Downloaded update %s failed its signature check; discarded",
                       qUtf8Printable(item.displayVersion));
            rejectDownload(tr("The downloaded file is not signed by the publisher, so it was discarded."));
            return;
        }
        QString fileName = QFileInfo(item.downloadURL.path()).fileName();
        if (fileName.isEmpty() || fileName.startsWith(QLatin1Char('.')))
            fileName = QStringLiteral("Pastframe-%1.tar.gz").arg(item.version.toString());
        QDir().mkpath(downloadFolder);
        const QString path = QDir(downloadFolder).filePath(fileName);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size() ||
            !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !file.commit()) {
            qCWarning(AppLogger::updater, "Update %s could not be saved in %s", qUtf8Printable(item.displayVersion),
                      qUtf8Printable(downloadFolder));
            rejectDownload(tr("It could not be written to %1.").arg(downloadFolder));
            return;
        }
        qCInfo(AppLogger::updater, "Update %s downloaded and verified", qUtf8Printable(item.displayVersion));
        emit downloadVerified(path);
        if (presentOutcome)
            presentOutcome(UpdateOutcome{UpdateOutcome::Kind::downloaded, path});
    });
}

} // namespace pastframe
