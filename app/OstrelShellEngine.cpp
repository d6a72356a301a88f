#include "app/OstrelShellEngine.h"

#include "capture/dbus/SystemCapturePermissionChecker.h"
#include "capture/x11/XcbConnection.h"
#include "engine/OstrelModel.h"

namespace pastframe {

OstrelShellEngine::OstrelShellEngine(OstrelModel& model, SystemCapturePermissionChecker& permissions, QObject* parent)
    : ShellEngine(parent), m_model(model), m_permissions(permissions) {
    // The tray follows the status object, which speaks only when a running flag really changes.
    const CaptureStatus* status = &m_model.captureStatus();
    connect(status, &CaptureStatus::isScreenRunningChanged, this, &ShellEngine::captureStatusChanged);
    connect(status, &CaptureStatus::isAudioRunningChanged, this, &ShellEngine::captureStatusChanged);
    connect(&m_model, &OstrelModel::historyStatusChanged, this, &ShellEngine::historyStatusChanged);
    connect(&m_model, &OstrelModel::keyHeldOnlyInMemoryChanged, this, &ShellEngine::keyHeldOnlyInMemoryChanged);
    connect(&m_model, &OstrelModel::whyNothingIsStoredChanged, this, &ShellEngine::whyNothingIsStoredChanged);
    connect(&m_model.settings(), &OstrelSettings::onboardingCompletedChanged, this,
            [this] { emit onboardingCompletedChanged(m_model.settings().onboardingCompleted()); });
    connect(&m_model.settings(), &OstrelSettings::timelineToggleShortcutChanged, this,
            &ShellEngine::timelineToggleShortcutChanged);
    connect(&m_model.settings(), &OstrelSettings::holdsChanged, this, &ShellEngine::awaitedAnswersChanged);
    connect(&m_model.settings(), &OstrelSettings::recordScreenEnabledChanged, this,
            &ShellEngine::recordScreenLostChanged);
}

bool OstrelShellEngine::isScreenRunning() const {
    return m_model.isScreenRunning();
}
bool OstrelShellEngine::isAudioRunning() const {
    return m_model.isAudioRunning();
}
bool OstrelShellEngine::onboardingCompleted() const {
    return m_model.settings().onboardingCompleted();
}
bool OstrelShellEngine::screenRecordingPermitted() const {
    return m_permissions.hasScreenRecordingPermission();
}
bool OstrelShellEngine::requireUnlockForTimeline() const {
    return m_model.settings().requireBiometricUnlockForTimeline();
}
KeyboardShortcutBinding OstrelShellEngine::timelineToggleShortcut() const {
    return m_model.settings().timelineToggleShortcut();
}
void OstrelShellEngine::selectSettingsTab(const QString& tab) {
    m_model.settings().setSelectedSettingsTab(tab);
}
QString OstrelShellEngine::skippedUpdateVersion() const {
    return m_model.settings().skippedUpdateVersion();
}
void OstrelShellEngine::setSkippedUpdateVersion(const QString& version) {
    m_model.settings().setSkippedUpdateVersion(version);
}
bool OstrelShellEngine::isSelectedTranscriptionModelInstalled() const {
    return m_model.isSelectedTranscriptionModelInstalled();
}
bool OstrelShellEngine::isModelRequired() const {
    return m_model.runState().kind() == OstrelRunState::Kind::modelRequired;
}
QString OstrelShellEngine::runStateText() const {
    return m_model.runState().statusText();
}
QString OstrelShellEngine::historyStatus() const {
    return m_model.historyStatus();
}
QList<AwaitedAnswer> OstrelShellEngine::awaitedAnswers() const {
    QList<AwaitedAnswer> answers;
    if (m_model.settings().areExcludedApplicationsUnconfirmed())
        answers.append(AwaitedAnswer::excludedApplications);
    if (m_model.settings().isRetentionHeld())
        answers.append(AwaitedAnswer::retentionPeriod);
    return answers;
}
HistoryKeyAtQuit OstrelShellEngine::historyKeyAtQuit() const {
    return m_model.historyKeyAtQuit();
}

bool OstrelShellEngine::isRecordScreenLost() const {
    return m_model.settings().isRecordScreenLost();
}

std::optional<QString> OstrelShellEngine::whyNothingIsStored() const {
    return m_model.whyNothingIsStored();
}

QString OstrelShellEngine::screenRecordingUnavailableReason() const {
    return x11::x11UnavailableReason().value_or(
        QStringLiteral("the X server does not let this program read the screen"));
}
void OstrelShellEngine::refreshScreenRecordingPermission() {
    m_permissions.refreshScreenRecordingStatus(ScreenRecordingProbe::whenDue);
}
void OstrelShellEngine::resumeCaptureIfReady() {
    m_model.resumeCaptureIfReady();
}
bool OstrelShellEngine::startScreenCapture() {
    return m_model.startScreenCapture();
}
void OstrelShellEngine::stopScreenCapture() {
    m_model.stopScreenCapture(OstrelModel::RecordingPreference::turnedOff, OstrelRunState::idle());
}
bool OstrelShellEngine::startAudioCapture() {
    return m_model.startAudioCapture();
}
void OstrelShellEngine::stopAudioCapture() {
    m_model.stopAudioCapture(OstrelModel::RecordingPreference::turnedOff);
}
void OstrelShellEngine::stopCaptureForSleep() {
    m_model.stopCaptureForSleep();
}
void OstrelShellEngine::restartCaptureAfterWake(double delaySeconds) {
    m_model.restartCaptureAfterWake(delaySeconds);
}
void OstrelShellEngine::setTimelineWindowVisible(bool visible) {
    m_model.setTimelineWindowVisible(visible);
}
void OstrelShellEngine::shutdown() {
    m_model.shutdown();
}

} // namespace pastframe
