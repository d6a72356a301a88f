#include "engine/SafeguardNotices.h"

#include "engine/base/AppInfo.h"

#include <QDir>
#include <QHash>

namespace pastframe::SafeguardNotices {

namespace {

const QString kChoosePeriod =
    QStringLiteral("Old history is not deleted until you choose how long to keep it in Settings, Storage.");

QString shortPath(const QString& path) {
    const QString home = QDir::homePath();
    return path.startsWith(home + QLatin1Char('/')) ? QStringLiteral("~") + path.mid(home.size()) : path;
}

// The settings by the names the settings window gives them.
QString inWords(const QStringList& keys) {
    static const QHash<QString, QString> kNames{
        {QStringLiteral("retentionPeriod"), QStringLiteral("how long to keep history")},
        {QStringLiteral("blacklistedBundleIdentifiers"), QStringLiteral("the excluded applications")},
        {QStringLiteral("onboardingCompleted"), QStringLiteral("that set-up was done")},
        {QStringLiteral("recordScreenEnabled"), QStringLiteral("screen recording on or off")},
        {QStringLiteral("recordAudioEnabled"), QStringLiteral("audio recording on or off")},
        {QStringLiteral("timelineToggleShortcut"), QStringLiteral("the timeline's keyboard shortcut")},
        {QStringLiteral("requireBiometricUnlockForTimeline"), QStringLiteral("the timeline lock")},
        {QStringLiteral("excludePrivateBrowsing"), QStringLiteral("leaving out private browser windows")},
        {QStringLiteral("excludePasswordManagers"), QStringLiteral("leaving out password managers")},
        {QStringLiteral("transcriptionModel"), QStringLiteral("the speech model")},
    };
    QStringList words;
    for (const QString& key : keys)
        words.append(kNames.value(key, key));
    return words.join(QStringLiteral(", "));
}

QString waiting(bool retentionHeld, bool exclusionsUnconfirmed) {
    QStringList parts;
    if (retentionHeld)
        parts.append(kChoosePeriod);
    if (exclusionsUnconfirmed)
        parts.append(kExclusionsUnconfirmed);
    return parts.join(QLatin1Char(' '));
}

} // namespace

UserNotice settingsFileDamaged(const SettingsFileDamage& damage, bool retentionHeld, bool exclusionsUnconfirmed) {
    const QString app = AppInfo::displayName();
    QStringList body;
    body.append(QStringLiteral("There is a mistake in %1 (%2).").arg(shortPath(damage.path), damage.problem));
    if (damage.fromLastGoodCopy.isEmpty() && damage.lost.isEmpty())
        body.append(QStringLiteral("All your settings could still be read and are kept."));
    else if (damage.lost.isEmpty())
        body.append(QStringLiteral("%1 kept the settings it could read, and took %2 from its last good copy.")
                        .arg(app, inWords(damage.fromLastGoodCopy)));
    else
        body.append(QStringLiteral("%1 kept the settings it could read; these could not be read: %2.")
                        .arg(app, inWords(damage.lost)));
    body.append(QStringLiteral("The file as it was is kept at %1.").arg(shortPath(damage.keptAt)));
    const QString wait = waiting(retentionHeld, exclusionsUnconfirmed);
    if (!wait.isEmpty())
        body.append(wait);
    return {kSettingsIdentifier, app + QStringLiteral(" could not read its settings file"),
            body.join(QLatin1Char(' '))};
}

UserNotice retentionHeldForClock(const QString& reason) {
    return {kRetentionIdentifier, AppInfo::displayName() + QStringLiteral(" is not deleting old history"),
            reason +
                QStringLiteral(" Deleting history by that clock could remove history you meant to keep, so nothing "
                               "is deleted. If the clock is wrong, correct it. ") +
                kChoosePeriod};
}

UserNotice stillWaiting(bool retentionHeld, bool exclusionsUnconfirmed) {
    const QString title = exclusionsUnconfirmed
                              ? AppInfo::displayName() + QStringLiteral(" is not recording the screen")
                              : AppInfo::displayName() + QStringLiteral(" is not deleting old history");
    return {retentionHeld && !exclusionsUnconfirmed ? kRetentionIdentifier : kSettingsIdentifier, title,
            waiting(retentionHeld, exclusionsUnconfirmed)};
}

} // namespace pastframe::SafeguardNotices
