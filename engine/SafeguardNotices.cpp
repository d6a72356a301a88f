#include "engine/SafeguardNotices.h"

#include "engine/base/AppInfo.h"

#include <QDir>

#include <algorithm>
#include <iterator>
#include <utility>

namespace pastframe::SafeguardNotices {

namespace {

const QString kChoosePeriod =
    QStringLiteral("Old history is not deleted until you choose how long to keep it in Settings, Storage.");

QString shortPath(const QString& path) {
    const QString home = QDir::homePath();
    return path.startsWith(home + QLatin1Char('/')) ? QStringLiteral("~") + path.mid(home.size()) : path;
}

// The settings by the names the settings window gives them, those that guard the history first:
// a notice that names many is read from its start.
QString inWords(const QStringList& keys) {
    static const std::pair<QString, QString> kNames[] = {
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
        {QStringLiteral("includeCursor"), QStringLiteral("showing the pointer")},
        {QStringLiteral("duplicateTolerance"), QStringLiteral("how alike two screenshots may be")},
        {QStringLiteral("recordSystemAudio"), QStringLiteral("recording the computer's sound")},
        {QStringLiteral("recordMicrophone"), QStringLiteral("recording the microphone")},
        {QStringLiteral("selectedMicrophoneDeviceUID"), QStringLiteral("the microphone")},
        {QStringLiteral("recordOnBattery"), QStringLiteral("recording on battery power")},
        {QStringLiteral("notifyWhenCapturePausesOnBattery"),
         QStringLiteral("the notice when recording pauses on battery")},
        {QStringLiteral("heldUntilConfirmed"), QStringLiteral("what waits for your confirmation")},
    };
    QStringList words;
    for (const auto& [key, name] : kNames)
        if (keys.contains(key))
            words.append(name);
    for (const QString& key : keys)
        if (std::none_of(std::begin(kNames), std::end(kNames), [&](const auto& named) { return named.first == key; }))
            words.append(key);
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

// Said only as it is: each setting is either read from the file, taken from the copy, or named as
// lost.
QString whereSettingsCameFrom(const SettingsFileDamage& damage, const QString& app) {
    const bool noCopy = damage.isWholeFileLost() && damage.fromLastGoodCopy.isEmpty();
    const QString lost = inWords(damage.lost);
    if (noCopy)
        return QStringLiteral("No copy of your settings was left, so they are back to their defaults.");
    if (damage.isWholeFileLost() && damage.lost.isEmpty())
        return QStringLiteral("%1 took your settings from their last good copy.").arg(app);
    if (damage.isWholeFileLost())
        return QStringLiteral("%1 took your settings from their last good copy; these were not in it and are back to "
                              "their defaults: %2.")
            .arg(app, lost);
    if (damage.fromLastGoodCopy.isEmpty() && damage.lost.isEmpty() && !damage.setUpTakenAsDone)
        return QStringLiteral("All your settings could still be read and are kept.");
    if (damage.fromLastGoodCopy.isEmpty() && damage.lost.isEmpty())
        return QStringLiteral("%1 kept the settings it could read.").arg(app);
    if (damage.lost.isEmpty())
        return QStringLiteral("%1 kept the settings it could read, and took %2 from its last good copy.")
            .arg(app, inWords(damage.fromLastGoodCopy));
    if (damage.fromLastGoodCopy.isEmpty())
        return QStringLiteral("%1 kept the settings it could read; these were lost and are back to their defaults: %2.")
            .arg(app, lost);
    return QStringLiteral("%1 kept the settings it could read and took %2 from its last good copy; these were lost "
                          "and are back to their defaults: %3.")
        .arg(app, inWords(damage.fromLastGoodCopy), lost);
}

} // namespace

UserNotice settingsFileDamaged(const SettingsFileDamage& damage, bool retentionHeld, bool exclusionsUnconfirmed) {
    using Kind = SettingsFileDamage::Kind;
    const QString app = AppInfo::displayName();
    QStringList body;
    switch (damage.kind) {
    case Kind::unsaid:
        body.append(QStringLiteral("These settings are not in %1: %2. Earlier versions of %3 kept only the settings "
                                   "you changed, and a file that lost them looks the same, so their defaults are "
                                   "not taken for your choice.")
                        .arg(shortPath(damage.path), inWords(damage.fromLastGoodCopy + damage.lost), app));
        if (!damage.fromLastGoodCopy.isEmpty())
            body.append(
                QStringLiteral("%1 took %2 from its last good copy.").arg(app, inWords(damage.fromLastGoodCopy)));
        break;
    case Kind::mistake:
        body.append(QStringLiteral("There is a mistake in %1 (%2).").arg(shortPath(damage.path), damage.problem));
        body.append(whereSettingsCameFrom(damage, app));
        break;
    case Kind::missingSettings:
        body.append(QStringLiteral("%1 is not as %2 left it: %3.").arg(shortPath(damage.path), app, damage.problem));
        body.append(whereSettingsCameFrom(damage, app));
        break;
    default:
        body.append(QStringLiteral("%1 could not use %2: %3.").arg(app, shortPath(damage.path), damage.problem));
        body.append(whereSettingsCameFrom(damage, app));
        break;
    }
    if (damage.setUpTakenAsDone)
        body.append(QStringLiteral("Set-up is not shown again, since your history is still there."));
    if (damage.lost.contains(QStringLiteral("recordScreenEnabled")))
        body.append(QStringLiteral("Screen recording stays off until you switch it on in the menu."));
    if (!damage.keptAt.isEmpty())
        body.append(QStringLiteral("The file as it was is kept at %1.").arg(shortPath(damage.keptAt)));
    const QString wait = waiting(retentionHeld, exclusionsUnconfirmed);
    if (!wait.isEmpty())
        body.append(wait);
    if (damage.unsaved)
        body.append(QStringLiteral("Changes to your settings cannot be saved until %1 can be written (%2).")
                        .arg(shortPath(damage.path), *damage.unsaved));
    const QString title = damage.kind == Kind::missingSettings || damage.kind == Kind::unsaid
                              ? QStringLiteral("Settings are missing from %1's file")
                              : QStringLiteral("%1 could not read its settings file");
    return {kSettingsIdentifier, title.arg(app), body.join(QLatin1Char(' '))};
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

UserNotice settingNotSaved(const SettingsSaveFailure& failure) {
    const QString app = AppInfo::displayName();
    return {kUnsavedIdentifier, app + QStringLiteral(" could not save a setting"),
            QStringLiteral("Your change to %1 holds until %2 quits, but it could not be saved in %3 (%4). Unless the "
                           "file can be written, %2 starts next time with the setting as it was.")
                .arg(inWords({failure.setting}), app, shortPath(failure.path), failure.reason)};
}

} // namespace pastframe::SafeguardNotices
