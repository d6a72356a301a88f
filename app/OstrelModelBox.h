#pragma once

#include "app/ShellEngine.h"
#include "settings/ShortcutRecorderView.h"

#include <QNetworkAccessManager>
#include <memory>

namespace pastframe {

class OnboardingWindow;
class OstrelModel;
class SleepWakeMonitor;
class SpeechModelDownloader;
class SpeechModelStorage;
class SpeechModelTranscriber;
class SystemCapturePermissionChecker;
class SettingsView;
class SystemOnboardingPermissions;
class TranscriptionModelManager;
class TimelineLabelWidths;
class TimelineSource;
class TimelineView;

// Holds the one recording engine of the process, built over the real services: the X11 capturer,
// Tesseract, the encrypted store, PulseAudio, the Whisper transcriber and the desktop's monitors.
// The shell reaches the engine only through ShellEngine.
class OstrelModelBox final : public ShellEngine {
    Q_OBJECT

public:
    OstrelModelBox();
    ~OstrelModelBox() override;

    OstrelModel& model() { return *m_model; }
    TranscriptionModelManager& transcriptionModelManager() { return *m_modelManager; }
    // The first-run window over this engine's settings, permissions and speech models.
    std::unique_ptr<OnboardingWindow> makeOnboardingWindow();
    // The settings window over this engine; `applyShortcut` registers a new global hot key.
    std::unique_ptr<SettingsView> makeSettingsWindow(ShortcutRecorderView::Applier applyShortcut);
    // The timeline window over this engine's frames, audio chunks and searches.
    std::unique_ptr<TimelineView> makeTimelineWindow();
    // Capture pauses while the timeline is on screen.
    void setTimelineWindowVisible(bool visible);

    bool isScreenRunning() const override;
    bool isAudioRunning() const override;
    bool onboardingCompleted() const override;
    bool screenRecordingPermitted() const override;
    bool requireUnlockForTimeline() const override;
    KeyboardShortcutBinding timelineToggleShortcut() const override;
    bool isSelectedTranscriptionModelInstalled() const override;
    bool isModelRequired() const override;
    QString runStateText() const override;
    QString screenRecordingUnavailableReason() const override;
    QString historyStatus() const override;
    void refreshScreenRecordingPermission() override;
    void resumeCaptureIfReady() override;
    bool startScreenCapture() override;
    void stopScreenCapture() override;
    bool startAudioCapture() override;
    void stopAudioCapture() override;
    void stopCaptureForSleep() override;
    void restartCaptureAfterWake(double delaySeconds) override;
    void requestTimelineFullScreen() override;
    void shutdown() override;

private:
    // Declared before the engine so that it outlives the transcriber the engine owns.
    std::unique_ptr<SpeechModelStorage> m_modelStorage;
    QNetworkAccessManager m_network;
    std::unique_ptr<SpeechModelDownloader> m_downloader;
    std::unique_ptr<OstrelModel> m_model;
    std::unique_ptr<TimelineSource> m_timelineSource;
    // Widths of the transcripts' words, learnt while the timeline is closed so that its first
    // opening lays out a day of transcript bars without measuring.
    std::shared_ptr<TimelineLabelWidths> m_transcriptWidths;
    // These refer to services the engine owns, so they go before it.
    std::unique_ptr<SleepWakeMonitor> m_sleepWake;
    std::unique_ptr<TranscriptionModelManager> m_modelManager;
    std::unique_ptr<SystemOnboardingPermissions> m_onboardingPermissions;
    // Owned by the engine.
    SystemCapturePermissionChecker* m_permissions = nullptr;
    SpeechModelTranscriber* m_transcriber = nullptr;
};

} // namespace pastframe
