#pragma once

#include "app/ShellEngine.h"

namespace pastframe {

// Stands in while this build carries no recording engine: every start is refused (and the shell
// shows it as off), the settings read as their defaults, nothing is recorded.
class EngineNotBuiltIn final : public ShellEngine {
    Q_OBJECT

public:
    explicit EngineNotBuiltIn(QObject* parent = nullptr);

    bool isScreenRunning() const override { return false; }
    bool isAudioRunning() const override { return false; }
    bool onboardingCompleted() const override { return true; }
    bool screenRecordingPermitted() const override { return true; }
    bool requireUnlockForTimeline() const override { return false; }
    KeyboardShortcutBinding timelineToggleShortcut() const override {
        return KeyboardShortcutBinding::defaultBinding();
    }
    bool isSelectedTranscriptionModelInstalled() const override { return false; }
    bool isModelRequired() const override { return false; }
    void refreshScreenRecordingPermission() override {}
    void resumeCaptureIfReady() override {}
    bool startScreenCapture() override;
    void stopScreenCapture() override {}
    bool startAudioCapture() override;
    void stopAudioCapture() override {}
    void stopCaptureForSleep() override {}
    void restartCaptureAfterWake(double) override {}
    void requestTimelineFullScreen() override {}
    void shutdown() override {}
};

} // namespace pastframe
