#pragma once

#include "capture/dbus/PermissionGrantStatus.h"
#include "capture/pulse/AudioInputDevice.h"
#include "engine/base/Date.h"
#include "settings/AppExclusionEntry.h"
#include "settings/LoginItem.h"
#include "settings/ShortcutRecorderView.h"

#include <functional>
#include <memory>
#include <vector>

namespace pastframe {

class SettingsEngine;
class TimelineShortcutState;
class TranscriptionModelManager;

// The desktop's notification service as the battery-pause notice needs it. Answers may come
// later, always on the GUI thread.
struct NotificationPermission {
    std::function<void(std::function<void(bool granted)> done)> request;
    std::function<void(std::function<void(PermissionGrantStatus)> done)> status;
    // Opens the desktop's notification settings; false when it has no such page.
    std::function<bool()> openSettings;
};

// Everything the settings window works on: the engine as the window sees it (whose settings every
// control edits in place) and the desktop services behind it. The application shell fills this
// in; tests put fakes where the real service needs a desktop.
struct SettingsDependencies {
    SettingsEngine& engine;
    TranscriptionModelManager& whisperManager;
    LoginItem loginItem;
    // The microphones, asked afresh at each call.
    std::function<std::vector<AudioInputDevice>()> inputDevices;
    NotificationPermission notifications;
    // The account-password prompt: `done` gets true only for a password the system accepted.
    std::function<void(const QString& reason, std::function<void(bool granted)> done)> authenticate;
    // Registers a new global hot key; answers with the refusal when the display refuses it.
    ShortcutRecorderView::Applier applyShortcut;
    // Whether the stored shortcut works now; none where there is no hot key to hold (no X display).
    const TimelineShortcutState* shortcutState;
    // The installed and running applications, merged; called off the GUI thread, once per window.
    std::function<std::vector<AppExclusionEntry>()> scanApplications;
    std::function<Date()> now;
};

} // namespace pastframe
