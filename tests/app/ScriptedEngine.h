#pragma once

#include "app/ShellEngine.h"

namespace pastframe::testing {

// The engine as the shell sees it, with every answer set by the test.
class ScriptedEngine final : public ShellEngine {
public:
    bool onboarded = false;
    bool permitted = false;
    bool screenStarts = true;
    bool modelInstalled = true;
    bool modelRequired = false;
    bool screen = false;
    bool audio = false;
    bool lockOn = false;
    int resumes = 0;
    int permissionRefreshes = 0;
    int shutdowns = 0;

    bool isScreenRunning() const override { return screen; }
    bool isAudioRunning() const override { return audio; }
    bool onboardingCompleted() const override { return onboarded; }
    bool screenRecordingPermitted() const override { return permitted; }
    bool requireUnlockForTimeline() const override { return lockOn; }
    KeyboardShortcutBinding shortcut = KeyboardShortcutBinding::defaultBinding();
    KeyboardShortcutBinding timelineToggleShortcut() const override { return shortcut; }
    bool isSelectedTranscriptionModelInstalled() const override { return modelInstalled; }
    bool isModelRequired() const override { return modelRequired; }
    QString runStateText() const override { return QStringLiteral("Idle"); }
    QString history;
    QString historyStatus() const override { return history; }
    QList<AwaitedAnswer> waits;
    QList<AwaitedAnswer> awaitedAnswers() const override { return waits; }
    HistoryKeyAtQuit keyAtQuit = HistoryKeyAtQuit::kept;
    HistoryKeyAtQuit historyKeyAtQuit() const override { return keyAtQuit; }
    std::optional<QString> notStored;
    std::optional<QString> whyNothingIsStored() const override { return notStored; }
    QString screenRecordingUnavailableReason() const override { return QStringLiteral("this is a Wayland session"); }
    void refreshScreenRecordingPermission() override { ++permissionRefreshes; }
    void resumeCaptureIfReady() override {
        ++resumes;
        if (onboarded && permitted)
            setScreen(true);
    }
    bool startScreenCapture() override {
        if (screenStarts && permitted)
            setScreen(true);
        return screen;
    }
    void stopScreenCapture() override { setScreen(false); }
    bool startAudioCapture() override { return false; }
    void stopAudioCapture() override {}
    void stopCaptureForSleep() override {}
    void restartCaptureAfterWake(double) override {}
    void setTimelineWindowVisible(bool) override {}
    QString selectedTab;
    void selectSettingsTab(const QString& tab) override { selectedTab = tab; }
    QString skippedVersion;
    QString skippedUpdateVersion() const override { return skippedVersion; }
    void setSkippedUpdateVersion(const QString& version) override { skippedVersion = version; }
    void shutdown() override { ++shutdowns; }

    void setScreen(bool value) {
        if (screen != value) {
            screen = value;
            emit captureStatusChanged();
        }
    }
};

} // namespace pastframe::testing
