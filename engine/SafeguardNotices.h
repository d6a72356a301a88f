#pragma once

#include "engine/OstrelSettings.h"
#include "engine/UserNotifying.h"

namespace pastframe::SafeguardNotices {

// Retention and the exclusion of applications wait for the user where the program cannot be sure
// of what the user chose: the notices say why and what to do.
inline const QString kSettingsIdentifier = QStringLiteral("settings.unreadable");
inline const QString kRetentionIdentifier = QStringLiteral("retention.held");
inline const QString kUnsavedIdentifier = QStringLiteral("settings.unsaved");
inline const QString kExclusionsUnconfirmed =
    QStringLiteral("Recording waits until you check the applications to exclude in Settings, Privacy.");

// The settings file could not be read: what was wrong, where it is, what was kept and what waits.
UserNotice settingsFileDamaged(const SettingsFileDamage& damage, bool retentionHeld, bool exclusionsUnconfirmed);
// Retention stopped deleting because of the clock; `reason` says what the clock did.
UserNotice retentionHeldForClock(const QString& reason);
// At a start: retention or recording still waits for the user.
UserNotice stillWaiting(bool retentionHeld, bool exclusionsUnconfirmed);
// A change the settings file did not take: it holds until the program quits.
UserNotice settingNotSaved(const SettingsSaveFailure& failure);

} // namespace pastframe::SafeguardNotices
