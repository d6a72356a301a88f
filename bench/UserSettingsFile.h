#pragma once

#include "engine/OstrelSettings.h"
#include "engine/SettingsFile.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <optional>

namespace pastframe::bench {

// Writes at `path` the settings file the program leaves behind once its user finished set-up and
// switched screen recording on: every setting, the mark of a file that holds them all, and the
// last good copy beside it. The program's own settings class writes it, so that a file the
// program would no longer take as a user's (and hold recording on) cannot slip into a benchmark
// unseen. Without `retention` the period stays at its default. None when the file took the
// settings; else what stood in the way.
inline std::optional<QString> writeSettingsOfASetUpUser(const QString& path,
                                                        std::optional<OstrelRetentionPeriod> retention = {}) {
    QDir().mkpath(QFileInfo(path).path());
    std::optional<QString> failure;
    const std::unique_ptr<OstrelSettings> settings = OstrelSettings::fromFile(path, EarlierHistory::none);
    if (settings->fileDamage())
        return QStringLiteral("a settings file was already at %1").arg(path);
    QObject::connect(settings.get(), &OstrelSettings::saveFailed, [&failure](const SettingsSaveFailure& save) {
        failure = QStringLiteral("%1 not saved to %2: %3").arg(save.setting, save.path, save.reason);
    });
    settings->setOnboardingCompleted(true);
    settings->setRecordScreenEnabled(true);
    if (retention)
        settings->setRetentionPeriod(*retention);
    if (!failure && (settings->isRetentionHeld() || settings->areExcludedApplicationsUnconfirmed()))
        failure = QStringLiteral("the settings at %1 hold retention or recording").arg(path);
    return failure;
}

} // namespace pastframe::bench
