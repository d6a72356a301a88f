#include "capture/dbus/SystemCapturePermissionChecker.h"

#include "capture/dbus/DBusQuery.h"
#include "capture/x11/X11ScreenProbe.h"
#include "engine/base/AppLogger.h"

#include <QCoreApplication>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <memory>

namespace pastframe {

namespace {

const QString kA11yService = QStringLiteral("org.a11y.Bus");
const QString kA11yPath = QStringLiteral("/org/a11y/bus");
const QString kA11yStatus = QStringLiteral("org.a11y.Status");

struct SettingsCommand {
    QString program;
    QStringList arguments;
};

} // namespace

SystemCapturePermissionChecker::SystemCapturePermissionChecker() : SystemCapturePermissionChecker(Options{}) {}

SystemCapturePermissionChecker::SystemCapturePermissionChecker(Options options) : m_options(std::move(options)) {
    if (!m_options.screenProbe) {
        auto probe = std::make_shared<X11ScreenProbe>();
        m_options.screenProbe = [probe] { return probe->canGrabScreen(); };
    }
    if (!m_options.clock)
        m_options.clock = &SystemClock::shared();
    if (!m_options.launcher)
        m_options.launcher = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
    if (!m_options.findExecutable)
        m_options.findExecutable = [](const QString& program) { return QStandardPaths::findExecutable(program); };
    if (m_options.currentDesktop.isEmpty())
        m_options.currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
}

bool SystemCapturePermissionChecker::seededGrant() const {
    if (!m_cachedScreenRecordingGranted)
        m_cachedScreenRecordingGranted = m_options.screenProbe();
    return *m_cachedScreenRecordingGranted;
}

bool SystemCapturePermissionChecker::hasScreenRecordingPermission() const {
    std::lock_guard lock(m_mutex);
    return seededGrant();
}

std::optional<Date> SystemCapturePermissionChecker::lastScreenCaptureProbeAt() const {
    std::lock_guard lock(m_mutex);
    return m_lastScreenCaptureProbeAt;
}

bool SystemCapturePermissionChecker::refreshScreenRecordingStatus(ScreenRecordingProbe probe) {
    std::lock_guard lock(m_mutex);
    if (seededGrant())
        return true;
    // X11 has no separate preflight: the cheap question is the grab itself.
    if (m_options.screenProbe()) {
        qCInfo(AppLogger::permissions()) << "Screen recording authorization updated to true";
        m_cachedScreenRecordingGranted = true;
        return true;
    }
    if (probe == ScreenRecordingProbe::never)
        return false;
    const Date now = m_options.clock->now();
    if (probe == ScreenRecordingProbe::whenDue && m_lastScreenCaptureProbeAt &&
        std::chrono::duration<double>(now - *m_lastScreenCaptureProbeAt).count() < kProbeIntervalSeconds)
        return false;
    m_lastScreenCaptureProbeAt = now;
    if (!m_options.screenProbe()) {
        qCDebug(AppLogger::permissions()) << "Screen recording probe denied: the X server refused a screen grab";
        return false;
    }
    qCInfo(AppLogger::permissions()) << "Screen grab confirms screen recording access despite a failed first check";
    qCInfo(AppLogger::permissions()) << "Screen recording authorization updated to true";
    m_cachedScreenRecordingGranted = true;
    return true;
}

bool SystemCapturePermissionChecker::requestScreenRecordingAccess() {
    qCInfo(AppLogger::permissions()) << "Requesting Screen Recording permission";
    // Nothing on X11 can grant it: the answer is whether grabbing works now.
    const bool granted = m_options.screenProbe();
    qCInfo(AppLogger::permissions()) << "Screen Recording permission request granted:" << granted;
    return granted;
}

std::optional<bool> SystemCapturePermissionChecker::accessibilityEnabled() {
    const auto replies =
        DBusQuery::callAll(m_options.sessionBus,
                           {DBusQuery::propertyGet(kA11yService, kA11yPath, kA11yStatus, QStringLiteral("IsEnabled"))},
                           m_options.timeoutMs);
    const QVariant value = DBusQuery::firstArgument(replies.front());
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

PermissionGrantStatus SystemCapturePermissionChecker::accessibilityStatus() {
    return accessibilityEnabled().value_or(false) ? PermissionGrantStatus::granted : PermissionGrantStatus::missing;
}

bool SystemCapturePermissionChecker::requestAccessibilityAccess() {
    qCInfo(AppLogger::permissions()) << "Requesting Accessibility permission";
    // Switching the flag on makes toolkits export their accessibility trees; no prompt exists.
    QDBusMessage set = QDBusMessage::createMethodCall(
        kA11yService, kA11yPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << kA11yStatus << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    DBusQuery::callAll(m_options.sessionBus, {set}, m_options.timeoutMs);
    const bool granted = accessibilityEnabled().value_or(false);
    qCInfo(AppLogger::permissions()) << "Accessibility permission request granted:" << granted;
    return granted;
}

PermissionGrantStatus SystemCapturePermissionChecker::microphoneStatus(CheckLogging logging) {
    const bool available = m_options.microphoneProbe && m_options.microphoneProbe();
    if (logging == CheckLogging::logged)
        qCInfo(AppLogger::permissions()).noquote()
            << "Microphone authorization refreshed:" << (available ? "authorized" : "no input source");
    return available ? PermissionGrantStatus::granted : PermissionGrantStatus::missing;
}

bool SystemCapturePermissionChecker::hasMicrophoneAccess() const {
    return m_options.microphoneProbe && m_options.microphoneProbe();
}

void SystemCapturePermissionChecker::requestMicrophoneAccess(std::function<void(bool)> completion) {
    qCInfo(AppLogger::permissions()) << "Requesting Microphone permission";
    const bool granted = hasMicrophoneAccess();
    qCInfo(AppLogger::permissions()) << "Microphone permission request granted:" << granted;
    if (!completion)
        return;
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [completion = std::move(completion), granted] { completion(granted); }, Qt::QueuedConnection);
    else
        completion(granted);
}

PermissionGrantStatus SystemCapturePermissionChecker::notificationAuthorizationStatus() {
    const auto replies = DBusQuery::callAll(
        m_options.sessionBus,
        {QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation"))},
        m_options.timeoutMs);
    return replies.front() ? PermissionGrantStatus::granted : PermissionGrantStatus::missing;
}

bool SystemCapturePermissionChecker::requestNotificationAuthorization() {
    qCInfo(AppLogger::permissions()) << "Requesting Notification permission";
    const bool granted = notificationAuthorizationStatus() == PermissionGrantStatus::granted;
    if (granted)
        qCInfo(AppLogger::permissions()) << "Notification permission granted:" << granted;
    else
        qCCritical(AppLogger::permissions()) << "Notification authorization failed: no notification service answered";
    return granted;
}

bool SystemCapturePermissionChecker::openSystemSettings(PermissionKind kind) {
    const QString desktop = m_options.currentDesktop.toUpper();
    std::vector<SettingsCommand> candidates;
    const bool gnome = desktop.contains(QLatin1String("GNOME")) || desktop.contains(QLatin1String("UNITY")) ||
                       desktop.contains(QLatin1String("BUDGIE"));
    const bool kde = desktop.contains(QLatin1String("KDE"));
    const bool xfce = desktop.contains(QLatin1String("XFCE"));
    switch (kind) {
    case PermissionKind::screenRecording:
        // X11 lets every client read the screen; no desktop has a switch for it.
        break;
    case PermissionKind::accessibility:
        if (gnome)
            candidates.push_back({QStringLiteral("gnome-control-center"), {QStringLiteral("universal-access")}});
        if (kde)
            candidates.push_back({QStringLiteral("systemsettings"), {QStringLiteral("kcm_access")}});
        if (xfce)
            candidates.push_back({QStringLiteral("xfce4-accessibility-settings"), {}});
        break;
    case PermissionKind::microphone:
        if (gnome)
            candidates.push_back({QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}});
        if (kde)
            candidates.push_back({QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}});
        candidates.push_back({QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}});
        break;
    case PermissionKind::notifications:
        if (gnome)
            candidates.push_back({QStringLiteral("gnome-control-center"), {QStringLiteral("notifications")}});
        if (kde)
            candidates.push_back({QStringLiteral("systemsettings"), {QStringLiteral("kcm_notifications")}});
        if (xfce)
            candidates.push_back({QStringLiteral("xfce4-notifyd-config"), {}});
        break;
    }
    for (const SettingsCommand& command : candidates) {
        const QString program = m_options.findExecutable(command.program);
        if (program.isEmpty())
            continue;
        qCInfo(AppLogger::permissions()) << "Opening privacy settings";
        if (m_options.launcher(program, command.arguments))
            return true;
    }
    qCInfo(AppLogger::permissions()) << "No settings tool known for this permission on this desktop";
    return false;
}

} // namespace pastframe
