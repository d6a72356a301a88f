#pragma once

#include "app/AwaitedAnswer.h"
#include "engine/HistoryKeyAtQuit.h"
#include "engine/KeyboardShortcutBinding.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace pastframe {

// What the application shell asks of the recording engine: the capture switches, the start-up and
// sleep/wake operations, the settings the shell reads and the one shut-down. The engine's adapter
// implements it; shell tests use a scripted one.
class ShellEngine : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isScreenRunning() const = 0;
    virtual bool isAudioRunning() const = 0;
    virtual bool onboardingCompleted() const = 0;
    virtual bool screenRecordingPermitted() const = 0;
    virtual bool requireUnlockForTimeline() const = 0;
    virtual KeyboardShortcutBinding timelineToggleShortcut() const = 0;
    virtual bool isSelectedTranscriptionModelInstalled() const = 0;
    // True while the engine's run state says the selected speech model is missing.
    virtual bool isModelRequired() const = 0;
    // The engine's run state in a few words ("Capturing", "Needs attention").
    virtual QString runStateText() const = 0;
    // Why the screen cannot be recorded here, in plain words ("this is a Wayland session").
    virtual QString screenRecordingUnavailableReason() const = 0;
    // While the history opens, what it is doing ("Checking history: 40%"); empty once it is open.
    virtual QString historyStatus() const { return {}; }
    // The answers the engine waits for from the user, the one that holds up screen recording first.
    virtual QList<AwaitedAnswer> awaitedAnswers() const { return {}; }
    // What quitting now would do to the history with its key: while it is held nowhere but in the
    // running engine (its keyring was deleted, or refuses it), quitting loses the history for good,
    // unless the history it opened was deleted since.
    virtual HistoryKeyAtQuit historyKeyAtQuit() const { return HistoryKeyAtQuit::kept; }
    // Record Screen went with a lost settings file and is off since: recording waits for the user
    // to switch it on.
    virtual bool isRecordScreenLost() const { return false; }
    // Why nothing recorded can be stored now, in plain words, while recording is on (a full disk, a
    // locked keyring, Delete All Data held up); none while what is recorded is stored. A capture
    // that runs meanwhile records nothing.
    virtual std::optional<QString> whyNothingIsStored() const { return std::nullopt; }

    // Asks the system again whether screen recording is allowed, without probing the capture.
    virtual void refreshScreenRecordingPermission() = 0;
    virtual void resumeCaptureIfReady() = 0;
    virtual bool startScreenCapture() = 0;
    virtual void stopScreenCapture() = 0;
    virtual bool startAudioCapture() = 0;
    virtual void stopAudioCapture() = 0;
    virtual void stopCaptureForSleep() = 0;
    virtual void restartCaptureAfterWake(double delaySeconds) = 0;
    // Capture pauses while the timeline is on screen; the shell tells, never leaves it to guess.
    virtual void setTimelineWindowVisible(bool visible) = 0;
    // The shell's own choices, kept in the engine's one settings file: the tab the settings window
    // opens on, and the update the user chose to skip.
    virtual void selectSettingsTab(const QString& tab) = 0;
    virtual QString skippedUpdateVersion() const = 0;
    virtual void setSkippedUpdateVersion(const QString& version) = 0;
    // Cancels the engine's work and seals the store; a second call does nothing.
    virtual void shutdown() = 0;

signals:
    void captureStatusChanged();
    void onboardingCompletedChanged(bool completed);
    void timelineToggleShortcutChanged();
    void historyStatusChanged();
    void awaitedAnswersChanged();
    void keyHeldOnlyInMemoryChanged();
    void recordScreenLostChanged();
    void whyNothingIsStoredChanged();
};

} // namespace pastframe
