#pragma once

#include "app/ShellEngine.h"

namespace pastframe {

class OstrelModel;
class SystemCapturePermissionChecker;

// The application shell's view of the one recording engine and of the system's answer on screen
// recording.
class OstrelShellEngine final : public ShellEngine {
    Q_OBJECT

public:
    OstrelShellEngine(OstrelModel& model, SystemCapturePermissionChecker& permissions, QObject* parent = nullptr);

    bool isScreenRunning() const override;
    bool isAudioRunning() const override;
    bool onboardingCompleted() const override;
    bool screenRecordingPermitted() const override;
    bool requireUnlockForTimeline() const override;
    KeyboardShortcutBinding timelineToggleShortcut() const override;
    bool isSelectedTranscriptionModelInstalled() const override;
    bool isModelRequired() const override;
    QString runStateText() const override;
    QString historyStatus() const override;
    QList<AwaitedAnswer> awaitedAnswers() const override;
    HistoryKeyAtQuit historyKeyAtQuit() const override;
    bool isRecordScreenLost() const override;
    std::optional<QString> whyNothingIsStored() const override;
    QString screenRecordingUnavailableReason() const override;
    void refreshScreenRecordingPermission() override;
    void resumeCaptureIfReady() override;
    bool startScreenCapture() override;
    void stopScreenCapture() override;
    bool startAudioCapture() override;
    void stopAudioCapture() override;
    void stopCaptureForSleep() override;
    void restartCaptureAfterWake(double delaySeconds) override;
    void setTimelineWindowVisible(bool visible) override;
    void selectSettingsTab(const QString& tab) override;
    QString skippedUpdateVersion() const override;
    void setSkippedUpdateVersion(const QString& version) override;
    void shutdown() override;

private:
    OstrelModel& m_model;
    SystemCapturePermissionChecker& m_permissions;
};

} // namespace pastframe
