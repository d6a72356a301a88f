#include "app/AppUpdater.h"

#include "engine/AppInfo.h"
#include "engine/AppLogger.h"
#include "engine/diagnostics/RemoteDiagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace pastframe {

AppUpdater::AppUpdater(QObject* parent)
    : AppUpdater(AppInfo::infoString(kFeedURLKey), AppInfo::infoString(kPublicKeyKey), parent) {}

AppUpdater::AppUpdater(QString feedURL, QString publicKey, QObject* parent)
    : QObject(parent), m_feedURL(std::move(feedURL).trimmed()), m_publicKey(std::move(publicKey).trimmed()) {
    if (!m_feedURL.isEmpty() && !m_publicKey.isEmpty()) {
        m_isConfigured = true;
        qCInfo(AppLogger::updater, "Starting the Pastframe updater");
        presentUpdate = [this](const UpdateItem& item) { showUpdateDialog(item); };
        downloadFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        return;
    }
    m_configurationError = kNotConfiguredSentence;
    qCCritical(AppLogger::updater, "The Pastframe updater is not configured for this build");
    RemoteDiagnostics::recordBreadcrumb(RemoteDiagnostics::Operation::updaterStart, RemoteDiagnostics::Level::warning,
                                        QStringLiteral("Updater unavailable"), QStringLiteral("skipped"),
                                        {{QStringLiteral("reason"), QStringLiteral("not_configured")}});
}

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
    fetchFeed();
}

void AppUpdater::checkForUpdates() {
    if (!m_isConfigured || !m_canCheckForUpdates) {
        qCCritical(AppLogger::updater, "An update check was requested while the Pastframe updater is unavailable");
        RemoteDiagnostics::recordBreadcrumb(RemoteDiagnostics::Operation::updaterCheck,
                                            RemoteDiagnostics::Level::warning, QStringLiteral("Update check skipped"),
                                            QStringLiteral("skipped"),
                                            {{QStringLiteral("reason"), QStringLiteral("unavailable")}});
        return;
    }
    qCInfo(AppLogger::updater, "User requested an update check");
    RemoteDiagnostics::recordBreadcrumb(RemoteDiagnostics::Operation::updaterCheck, RemoteDiagnostics::Level::info,
                                        QStringLiteral("Update check requested"), QStringLiteral("started"), {});
    fetchFeed();
}

// Only HTTPS leaves the machine; plain HTTP is accepted for this machine's own loopback address.
bool AppUpdater::isAllowedAddress(const QUrl& url) const {
    if (url.scheme() == QStringLiteral("https"))
        return true;
    return url.scheme() == QStringLiteral("http") &&
           (url.host() == QStringLiteral("127.0.0.1") || url.host() == QStringLiteral("localhost"));
}

void AppUpdater::fetchFeed() {
    const QUrl feed(m_feedURL);
    if (!isAllowedAddress(feed)) {
        qCWarning(AppLogger::updater, "The update feed address is not HTTPS; not checking");
        emit checkFailed(tr("The update feed address is not an HTTPS address."));
        return;
    }
    QNetworkReply* reply = m_network.get(QNetworkRequest(feed));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            qCWarning(AppLogger::updater, "Update check failed: %s", qUtf8Printable(reply->errorString()));
            emit checkFailed(reply->errorString());
            return;
        }
        const QVersionNumber current =
            QVersionNumber::fromString(AppInfo::infoString(QStringLiteral("CFBundleShortVersionString")));
        const std::optional<UpdateItem> item = UpdateFeed::newest(UpdateFeed::parse(reply->readAll()), current);
        const QString skipped = QSettings().value(QStringLiteral("updater.skippedVersion")).toString();
        if (!item || item->version.toString() == skipped) {
            qCInfo(AppLogger::updater, "No newer version in the update feed");
            emit noUpdateFound();
            return;
        }
        qCInfo(AppLogger::updater, "Update %s offered", qUtf8Printable(item->displayVersion));
        emit updateOffered(*item);
        if (presentUpdate)
            presentUpdate(*item);
    });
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
        else if (box->clickedButton() == skipButton)
            QSettings().setValue(QStringLiteral("updater.skippedVersion"), item.version.toString());
    });
    box->open();
}

void AppUpdater::download(const UpdateItem& item) {
    if (!isAllowedAddress(item.downloadURL)) {
        emit downloadRejected(tr("The update's address is not an HTTPS address."));
        return;
    }
    QNetworkReply* reply = m_network.get(QNetworkRequest(item.downloadURL));
    connect(reply, &QNetworkReply::finished, this, [this, reply, item] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            emit downloadRejected(reply->errorString());
            return;
        }
        const QByteArray archive = reply->readAll();
        if (!UpdateFeed::verifySignature(archive, item.signature, m_publicKey)) {
            qCCritical(AppLogger::updater, "Downloaded update %s failed its signature check; discarded",
                       qUtf8Printable(item.displayVersion));
            emit downloadRejected(tr("The downloaded update is not signed by the publisher and was discarded."));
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
            emit downloadRejected(tr("The update could not be saved."));
            return;
        }
        qCInfo(AppLogger::updater, "Update %s downloaded and verified", qUtf8Printable(item.displayVersion));
        emit downloadVerified(path);
    });
}

} // namespace pastframe
