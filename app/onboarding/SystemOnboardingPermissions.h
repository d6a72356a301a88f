#pragma once

#include "app/onboarding/OnboardingPermissions.h"

namespace pastframe {

class SystemCapturePermissionChecker;

// The onboarding's permissions over the program's checker. The checks are short (a 1x1 grab, a
// D-Bus call with a short timeout), so they run at once and only their answers are queued.
class SystemOnboardingPermissions final : public OnboardingPermissions {
public:
    // `checker` must outlive this object.
    explicit SystemOnboardingPermissions(SystemCapturePermissionChecker& checker) : m_checker(checker) {}

    void refreshScreenRecordingStatus(ScreenRecordingProbe probe, std::function<void(bool)> done) override;
    bool requestScreenRecordingAccess() override;
    PermissionGrantStatus accessibilityStatus() override;
    bool requestAccessibilityAccess() override;
    PermissionGrantStatus microphoneStatus(CheckLogging logging) override;
    void requestMicrophoneAccess(std::function<void(bool)> done) override;
    void notificationAuthorizationStatus(std::function<void(PermissionGrantStatus)> done) override;
    void requestNotificationAuthorization(std::function<void(bool)> done) override;
    bool openSystemSettings(PermissionKind kind) override;

private:
    SystemCapturePermissionChecker& m_checker;
};

} // namespace pastframe
