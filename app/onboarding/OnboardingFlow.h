#pragma once

#include "app/onboarding/OnboardingContent.h"
#include "app/onboarding/OnboardingModelAccess.h"
#include "app/onboarding/OnboardingPermissions.h"
#include "app/onboarding/OnboardingStep.h"
#include "settings/LoginItemSettings.h"

#include <QObject>
#include <functional>
#include <map>
#include <memory>

namespace pastframe {

class OstrelSettings;

// The onboarding's state and every decision it makes: which step is current, what the primary
// button does and reads, when a granted permission moves the flow on, and finishing. No widgets:
// the window only reads it and forwards presses, polls and activations. GUI thread.
class OnboardingFlow : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        OstrelSettings& settings;
        OnboardingModelAccess models;
        OnboardingPermissions& permissions;
        LoginItem loginItem;
        // Takes one screenshot so capture is known to work before recording starts.
        std::function<void()> warmUpScreenCapture;
    };

    explicit OnboardingFlow(Dependencies dependencies, QObject* parent = nullptr);
    ~OnboardingFlow() override;

    OnboardingStep step() const { return m_step; }
    bool isFinished() const { return m_finished; }
    PermissionGrantStatus status(PermissionKind kind) const { return m_status.at(kind); }
    bool didDeny(PermissionKind kind) const { return m_denied.at(kind); }
    bool didOpenScreenRecordingSettings() const { return m_didOpenScreenRecordingSettings; }
    // The current step was refused: the page says what to do outside the program.
    bool showsInstructions() const;
    LoginItemSettings& loginItemSettings() { return *m_loginItemSettings; }

    bool isOnLastStep() const;
    bool isCurrentPermissionGranted() const;
    bool isSelectedModelDownloaded() const;
    std::optional<TranscriptionModelManager::DownloadState> selectedModelDownloadState() const;
    bool isPrimaryButtonDisabled() const;
    QString primaryButtonTitle() const;
    // What the failed download of the selected model said, with what to do; empty otherwise.
    QString downloadFailureText() const;

    // The page's second button: a way past an optional permission, out of the model download, or
    // around it. Onboarding can always be finished, with or without transcription.
    enum class SecondaryAction { none, skip, cancelDownload, setUpLater };
    SecondaryAction secondaryAction() const;
    QString secondaryButtonTitle() const;
    void performSecondaryAction();

    // Back to the welcome page with every status and refusal as a new flow has them; answers still
    // due to the earlier run are dropped. For a window opened again after it was closed.
    void restart();
    // Finishing from here turns Open on Login on (the first completion, with it off): the page
    // says so before the user presses Finish.
    bool turnsOnOpenAtLoginWhenFinished() const;

    // The view was shown or the poll timer fired (`poll`), or the program became active.
    enum class RefreshCause { poll, activation };
    void refreshPermissionStatuses(RefreshCause cause);
    void performPrimaryAction();

signals:
    // Any state the page shows may have changed.
    void changed();
    // The last step was completed; the window closes. Sent on every finish, first run or not.
    void finished();

private:
    void resetState();
    void autoAdvanceIfGranted();
    void advance();
    void continueScreenRecording();
    void continueAccessibility();
    void continueMicrophone();
    void continueNotifications();
    void continueModelDownload();
    void warmUpScreenCaptureAfterAccessibility();
    void enableOpenAtLoginByDefault();
    void finish();
    void setStatus(PermissionKind kind, PermissionGrantStatus status);
    void markDenied(PermissionKind kind);
    // An answer to a request made from `asking` moves the flow on only while that step is current,
    // so a poll that already advanced is not followed by a second advance past the next step.
    void advanceIfStillOn(OnboardingStep asking);
    // Wraps a callback so it does nothing once the flow is gone.
    template <typename Value> std::function<void(Value)> guarded(std::function<void(Value)> callback);

    OstrelSettings& m_settings;
    OnboardingModelAccess m_models;
    OnboardingPermissions& m_permissions;
    std::function<void()> m_warmUpScreenCapture;
    std::unique_ptr<LoginItemSettings> m_loginItemSettings;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    OnboardingStep m_step = OnboardingStep::intro;
    std::map<PermissionKind, PermissionGrantStatus> m_status;
    std::map<PermissionKind, bool> m_denied;
    bool m_didOpenScreenRecordingSettings = false;
    bool m_finished = false;
};

} // namespace pastframe
