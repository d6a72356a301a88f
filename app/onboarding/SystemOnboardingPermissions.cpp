#include "app/onboarding/SystemOnboardingPermissions.h"

#include "capture/dbus/SystemCapturePermissionChecker.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace pastframe {

namespace {

template <typename Value> void deliverLater(std::function<void(Value)> done, Value value) {
    if (!done)
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done = std::move(done), value] { done(value); }, Qt::QueuedConnection);
}

} // namespace

void SystemOnboardingPermissions::refreshScreenRecordingStatus(ScreenRecordingProbe probe,
                                                               std::function<void(bool)> done) {
    deliverLater(std::move(done), m_checker.refreshScreenRecordingStatus(probe));
}

bool SystemOnboardingPermissions::requestScreenRecordingAccess() {
    return m_checker.requestScreenRecordingAccess();
}

PermissionGrantStatus SystemOnboardingPermissions::accessibilityStatus() {
    return m_checker.accessibilityStatus();
}

bool SystemOnboardingPermissions::requestAccessibilityAccess() {
    return m_checker.requestAccessibilityAccess();
}

PermissionGrantStatus SystemOnboardingPermissions::microphoneStatus(CheckLogging logging) {
    return m_checker.microphoneStatus(logging);
}

void SystemOnboardingPermissions::requestMicrophoneAccess(std::function<void(bool)> done) {
    m_checker.requestMicrophoneAccess(std::move(done));
}

void SystemOnboardingPermissions::notificationAuthorizationStatus(std::function<void(PermissionGrantStatus)> done) {
    deliverLater(std::move(done), m_checker.notificationAuthorizationStatus());
}

void SystemOnboardingPermissions::requestNotificationAuthorization(std::function<void(bool)> done) {
    deliverLater(std::move(done), m_checker.requestNotificationAuthorization());
}

bool SystemOnboardingPermissions::openSystemSettings(PermissionKind kind) {
    return m_checker.openSystemSettings(kind);
}

} // namespace pastframe
