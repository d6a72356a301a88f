#pragma once

#include "capture/dbus/PermissionCheckModes.h"
#include "capture/dbus/PermissionGrantStatus.h"
#include "capture/dbus/PermissionKind.h"
#include "engine/CapturePermissionChecking.h"
#include "engine/base/Clock.h"

#include <QDBusConnection>
#include <QStringList>
#include <functional>
#include <mutex>
#include <optional>

namespace pastframe {

// The four permissions as Linux has them:
// - screen recording: a 1x1 grab of the root works (missing without X11 or under Wayland);
// - accessibility: the accessibility bus's org.a11y.Status.IsEnabled;
// - microphone: a capture source exists (the audio layer supplies the probe);
// - notifications: the org.freedesktop.Notifications service answers.
// No Linux desktop prompts for these, so a request re-checks (accessibility: switches the bus on).
// The screen-recording flag only goes from false to true, as the engine expects of it.
class SystemCapturePermissionChecker final : public CapturePermissionChecking {
public:
    static constexpr double kProbeIntervalSeconds = 3.0;

    struct Options {
        // Empty: a 1x1 grab on $DISPLAY.
        std::function<bool()> screenProbe;
        // Whether a microphone (a non-monitor capture source) exists. Empty: the microphone is missing.
        std::function<bool()> microphoneProbe;
        QDBusConnection sessionBus = QDBusConnection::sessionBus();
        const Clock* clock = nullptr; // null: the system clock
        int timeoutMs = 200;
        // Starts a settings tool; empty: QProcess::startDetached.
        std::function<bool(const QString& program, const QStringList& arguments)> launcher;
        // Finds a program on PATH; empty: QStandardPaths::findExecutable.
        std::function<QString(const QString& program)> findExecutable;
        // XDG_CURRENT_DESKTOP when empty.
        QString currentDesktop;
    };

    SystemCapturePermissionChecker();
    explicit SystemCapturePermissionChecker(Options options);

    bool hasScreenRecordingPermission() const override;
    bool refreshScreenRecordingStatus(ScreenRecordingProbe probe);
    bool requestScreenRecordingAccess();
    std::optional<Date> lastScreenCaptureProbeAt() const;

    PermissionGrantStatus accessibilityStatus();
    bool requestAccessibilityAccess();

    PermissionGrantStatus microphoneStatus(CheckLogging logging);
    void requestMicrophoneAccess(std::function<void(bool)> completion) override;
    bool hasMicrophoneAccess() const override;

    PermissionGrantStatus notificationAuthorizationStatus();
    bool requestNotificationAuthorization();

    // Opens the desktop's settings page for the permission. False when no known settings tool has
    // such a page (screen recording never has one on X11): the caller shows instructions instead.
    bool openSystemSettings(PermissionKind kind);

private:
    bool seededGrant() const; // call with m_mutex held
    std::optional<bool> accessibilityEnabled();

    Options m_options;
    mutable std::mutex m_mutex;
    mutable std::optional<bool> m_cachedScreenRecordingGranted;
    std::optional<Date> m_lastScreenCaptureProbeAt;
};

} // namespace pastframe
