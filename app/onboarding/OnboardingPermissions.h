#pragma once

#include "capture/dbus/PermissionCheckModes.h"
#include "capture/dbus/PermissionGrantStatus.h"
#include "capture/dbus/PermissionKind.h"

#include <functional>

namespace pastframe {

// What the onboarding asks of the permission checker. The checks the flow treats as running in
// the background hand their answer to a callback, which always arrives later on the GUI thread.
class OnboardingPermissions {
public:
    virtual ~OnboardingPermissions() = default;

    virtual void refreshScreenRecordingStatus(ScreenRecordingProbe probe, std::function<void(bool granted)> done) = 0;
    virtual bool requestScreenRecordingAccess() = 0;
    virtual PermissionGrantStatus accessibilityStatus() = 0;
    virtual bool requestAccessibilityAccess() = 0;
    virtual PermissionGrantStatus microphoneStatus(CheckLogging logging) = 0;
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> done) = 0;
    virtual void notificationAuthorizationStatus(std::function<void(PermissionGrantStatus)> done) = 0;
    virtual void requestNotificationAuthorization(std::function<void(bool granted)> done) = 0;
    // False when the desktop has no settings page for it.
    virtual bool openSystemSettings(PermissionKind kind) = 0;
};

} // namespace pastframe
