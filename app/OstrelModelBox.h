#pragma once

#include "app/ShellEngine.h"

#include <memory>

namespace pastframe {

class OstrelModel;
class SleepWakeMonitor;
class SpeechModelStorage;
class SystemCapturePermissionChecker;

// Holds the one recording engine of the process, built over the real services: the X11 capturer,
// Tesseract, the encrypted store, PulseAudio, the Whisper transcriber and the desktop's monitors.
// The shell reaches the engine only through ShellEngine.
class OstrelModelBox final : public ShellEngine {
    Q_OBJECT

public:
    OstrelModelBox();
    ~OstrelModelBox() override;

    OstrelModel& model() { return *m_model; }

    bool isScreenRunning() const override;
    bool isAudioRunning() const override;
    bool onboardingCompleted() const override;
    bool screenRecordingPermitted() const override;
    bool requireUnlockForTimeline() const override;
    KeyboardShortcutBinding timelineToggleShortcut() const override;
    bool isSelectedTranscriptionModelInstalled() const override;
    bool isModelRequired() const override;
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
    std::unique_ptr<OstrelModel> m_model;
    std::unique_ptr<SleepWakeMonitor> m_sleepWake;
    // Owned by the engine; kept to refresh the screen-recording answer.
    SystemCapturePermissionChecker* m_permissions = nullptr;
};

} // namespace pastframe
