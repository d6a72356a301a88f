#include "engine/SafeguardNotices.h"

#include "engine/base/AppInfo.h"

#include <QDir>
#include <QFileInfo>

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

// The settings as Settings and the tray menu name them, those that guard the history first: a
// notice that names a few of many names these. The last few are not shown anywhere: plain words.
QStringList named(const QStringList& keys) {
    static const std::pair<QString, QString> kNames[] = {
        {QStringLiteral("retentionPeriod"), QStringLiteral("Retention Period")},
        {QStringLiteral("blacklistedBundleIdentifiers"), QStringLiteral("Apps Excluded from Capture")},
        {QStringLiteral("recordScreenEnabled"), QStringLiteral("Record Screen")},
        {QStringLiteral("excludePrivateBrowsing"), QStringLiteral("Skip Private Browsing Windows")},
        {QStringLiteral("excludePasswordManagers"), QStringLiteral("Block Password Managers")},
        {QStringLiteral("requireBiometricUnlockForTimeline"), QStringLiteral("Require Password to View Timeline")},
        {QStringLiteral("recordAudioEnabled"), QStringLiteral("Record Audio")},
        {QStringLiteral("timelineToggleShortcut"), QStringLiteral("Toggle Timeline shortcut")},
        {QStringLiteral("recordOnBattery"), QStringLiteral("Record on Battery Power")},
        {QStringLiteral("notifyWhenCapturePausesOnBattery"), QStringLiteral("Notify When Recording Pauses on Battery")},
        {QStringLiteral("selectedMicrophoneDeviceUID"), QStringLiteral("Microphone")},
        {QStringLiteral("transcriptionModel"), QStringLiteral("Transcription model")},
        {QStringLiteral("onboardingCompleted"), QStringLiteral("that set-up was done")},
        {QStringLiteral("includeCursor"), QStringLiteral("showing the pointer")},
        {QStringLiteral("duplicateTolerance"), QStringLiteral("how alike two screenshots may be")},
        {QStringLiteral("recordSystemAudio"), QStringLiteral("recording the computer's sound")},
        {QStringLiteral("recordMicrophone"), QStringLiteral("recording the microphone")},
        {QStringLiteral("heldUntilConfirmed"), QStringLiteral("what waits for your confirmation")},
    };
    QStringList names;
    for (const auto& [key, name] : kNames)
        if (keys.contains(key))
            names.append(name);
    for (const QString& key : keys)
        if (std::none_of(std::begin(kNames), std::end(kNames), [&](const auto& known) { return known.first == key; }))
            names.append(key);
    return names;
}

// Up to three names, or the first and how many more: a notification shows a few lines.
QString inWords(const QStringList& keys) {
    constexpr qsizetype kNamedAtMost = 3;
    QStringList names = named(keys);
    if (names.size() > kNamedAtMost) {
        const qsizetype more = names.size() - 1;
        names.resize(1);
        names.append(QStringLiteral("%1 more").arg(more));
    }
    if (names.size() < 2)
        return names.join(QString());
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
}

QString waiting(bool retentionHeld, bool exclusionsUnconfirmed) {
    QStringList parts;
    if (retentionHeld)
        parts.append(kChoosePeriod);
    if (exclusionsUnconfirmed)
        parts.append(kExclusionsUnconfirmed);
    return parts.join(QLatin1Char(' '));
}

// Said only as it is: each setting is either read from the file, taken from the copy, or lost.
// What the notice already says to set again is not named twice.
QString whereSettingsCameFrom(const SettingsFileDamage& damage, const QStringList& toldToSet, const QString& app) {
    QStringList lost = damage.lost;
    for (const QString& key : toldToSet)
        lost.removeAll(key);
    if (damage.isWholeFileLost() && damage.fromLastGoodCopy.isEmpty())
        return {}; // said with what was wrong
    if (damage.isWholeFileLost() && lost.isEmpty())
        return QStringLiteral("%1 took your settings from their last good copy.").arg(app);
    if (damage.isWholeFileLost())
        return QStringLiteral("%1 took your settings from their last good copy. Back to their defaults: %2.")
            .arg(app, inWords(lost));
    if (damage.fromLastGoodCopy.isEmpty() && damage.lost.isEmpty() && !damage.setUpTakenAsDone)
        return QStringLiteral("All your settings could still be read and are kept.");
    QStringList said;
    if (!damage.fromLastGoodCopy.isEmpty())
        said.append(QStringLiteral("Taken from their last good copy: %1.").arg(inWords(damage.fromLastGoodCopy)));
    // Of a file that only does not say them, the settings missing wait for the user: none is
    // back to its default.
    if (!lost.isEmpty() && damage.kind != SettingsFileDamage::Kind::unsaid)
        said.append(QStringLiteral("Back to their defaults: %1.").arg(inWords(lost)));
    return said.join(QLatin1Char(' '));
}

// What was wrong with the file, in a few words; the log has it in full.
QString whatWasWrong(const SettingsFileDamage& damage, const QString& app) {
    if (damage.isWholeFileLost() && damage.fromLastGoodCopy.isEmpty())
        return QStringLiteral("%1 could not use %2 (%3) and found no copy: your settings are back to their defaults.")
            .arg(app, shortPath(damage.path), damage.problem);
    using Kind = SettingsFileDamage::Kind;
    switch (damage.kind) {
    case Kind::unsaid:
    case Kind::missingSettings:
        return {};
    case Kind::mistake:
        return QStringLiteral("There is a mistake in %1 (%2).").arg(shortPath(damage.path), damage.problem);
    case Kind::wrongType:
        return QStringLiteral("Values in %1 were of the wrong type.").arg(shortPath(damage.path));
    default:
        return QStringLiteral("%1 could not use %2 (%3).").arg(app, shortPath(damage.path), damage.problem);
    }
}

} // namespace

UserNotice settingsFileDamaged(const SettingsFileDamage& damage, bool retentionHeld, bool exclusionsUnconfirmed) {
    using Kind = SettingsFileDamage::Kind;
    const QString app = AppInfo::displayName();
    // What to do comes first: a notification that runs long is cut at its end.
    QStringList body;
    QStringList toldToSet;
    if (retentionHeld) {
        body.append(kChoosePeriod);
        toldToSet.append(QStringLiteral("retentionPeriod"));
    }
    const bool screenOff = damage.lost.contains(QStringLiteral("recordScreenEnabled"));
    if (exclusionsUnconfirmed && screenOff)
        body.append(kExclusionsUnconfirmed.chopped(1) + QStringLiteral(" and switch it on in the menu."));
    else if (exclusionsUnconfirmed)
        body.append(kExclusionsUnconfirmed);
    else if (screenOff)
        body.append(QStringLiteral("Screen recording stays off until you switch it on in the menu."));
    if (exclusionsUnconfirmed)
        toldToSet.append(QStringLiteral("blacklistedBundleIdentifiers"));
    if (screenOff)
        toldToSet.append(QStringLiteral("recordScreenEnabled"));
    if (damage.unsaved)
        body.append(QStringLiteral("Changes to your settings cannot be saved until %1 can be written (%2).")
                        .arg(shortPath(damage.path), *damage.unsaved));
    const qsizetype toldBefore = body.size();
    for (const QString& said : {whatWasWrong(damage, app), whereSettingsCameFrom(damage, toldToSet, app)})
        if (!said.isEmpty())
            body.append(said);
    // Worth a word only where nothing else was said of what became of the settings.
    if (damage.setUpTakenAsDone && body.size() == toldBefore)
        body.append(QStringLiteral("Set-up is not shown again."));
    if (!damage.keptAt.isEmpty())
        body.append(QStringLiteral("It is kept as %1.").arg(QFileInfo(damage.keptAt).fileName()));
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
