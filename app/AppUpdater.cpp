#include "app/AppUpdater.h"

#include "engine/AppInfo.h"
#include "engine/AppLogger.h"
#include "engine/diagnostics/RemoteDiagnostics.h"

namespace pastframe {

AppUpdater::AppUpdater(QObject* parent)
    : AppUpdater(AppInfo::infoString(kFeedURLKey), AppInfo::infoString(kPublicKeyKey), parent) {}

AppUpdater::AppUpdater(QString feedURL, QString publicKey, QObject* parent)
    : QObject(parent), m_feedURL(std::move(feedURL).trimmed()), m_publicKey(std::move(publicKey).trimmed()) {
    if (!m_feedURL.isEmpty() && !m_publicKey.isEmpty()) {
        m_isConfigured = true;
        qCInfo(AppLogger::updater, "Starting the Pastframe updater");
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
}

} // namespace pastframe
