#pragma once

#include "capture/dbus/PermissionGrantStatus.h"
#include "settings/SettingsColumnPage.h"
#include "settings/SettingsDependencies.h"

class QCheckBox;
class QLabel;

namespace pastframe {

class LoginItemSettings;
class OstrelSettings;
class ShortcutRecorderView;
class TimelineShortcutState;

// Open on Login, the two battery switches and the timeline's hot key, with a word under it while
// another program holds it. Switching the battery
// notice on asks for the notification service; without one the switch goes back off and the
// desktop's notification settings open (or, where there are none, the tab says what to do).
class GeneralTab : public SettingsColumnPage {
    Q_OBJECT

public:
    GeneralTab(OstrelSettings& settings, LoginItemSettings& loginItem, NotificationPermission notifications,
               ShortcutRecorderView::Applier applyShortcut, const TimelineShortcutState* shortcutState,
               QWidget* parent = nullptr);

    void setNotifyWhenPausedOnBattery(bool isOn);
    PermissionGrantStatus notificationStatus() const { return m_notificationStatus; }

    QCheckBox* openOnLoginSwitch() const { return m_openOnLogin; }
    QCheckBox* recordOnBatterySwitch() const { return m_recordOnBattery; }
    QCheckBox* notifyOnBatterySwitch() const { return m_notifyOnBattery; }
    ShortcutRecorderView* shortcutRecorder() const { return m_recorder; }
    QLabel* loginItemMessage() const { return m_loginMessage; }
    QLabel* notificationMessage() const { return m_notificationMessage; }
    // Beside the shortcut while it does not work: why, and what brings it back.
    QLabel* shortcutProblem() const { return m_shortcutProblem; }

private:
    void renderLoginItem();
    void renderShortcutProblem();

    OstrelSettings& m_settings;
    LoginItemSettings& m_loginItem;
    NotificationPermission m_notifications;
    PermissionGrantStatus m_notificationStatus = PermissionGrantStatus::missing;
    QCheckBox* m_openOnLogin;
    QLabel* m_loginMessage;
    QCheckBox* m_recordOnBattery;
    QCheckBox* m_notifyOnBattery;
    QLabel* m_notificationMessage;
    ShortcutRecorderView* m_recorder;
    const TimelineShortcutState* m_shortcutState;
    QLabel* m_shortcutProblem;
};

} // namespace pastframe
