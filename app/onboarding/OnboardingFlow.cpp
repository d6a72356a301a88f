#include "app/onboarding/OnboardingFlow.h"

#include "engine/OstrelSettings.h"
#include "engine/base/AppLogger.h"

namespace pastframe {

namespace {

QString logName(OnboardingStep step) {
    return onboardingStepTitle(step);
}

} // namespace

OnboardingFlow::OnboardingFlow(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_settings(dependencies.settings), m_models(std::move(dependencies.models)),
      m_permissions(dependencies.permissions), m_warmUpScreenCapture(std::move(dependencies.warmUpScreenCapture)),
      m_loginItemSettings(std::make_unique<LoginItemSettings>(std::move(dependencies.loginItem))) {
    resetState();
}

void OnboardingFlow::resetState() {
    m_step = OnboardingStep::intro;
    m_status[PermissionKind::screenRecording] = PermissionGrantStatus::missing;
    m_status[PermissionKind::accessibility] = m_permissions.accessibilityStatus();
    m_status[PermissionKind::microphone] = m_permissions.microphoneStatus(CheckLogging::quiet);
    m_status[PermissionKind::notifications] = PermissionGrantStatus::missing;
    for (const auto& [kind, status] : m_status)
        m_denied[kind] = false;
    m_didOpenScreenRecordingSettings = false;
    m_finished = false;
}

void OnboardingFlow::restart() {
    // A new token: what the earlier run still waits for arrives to a flow that is gone.
    *m_alive = false;
    m_alive = std::make_shared<bool>(true);
    resetState();
    qCInfo(AppLogger::appLifecycle()) << "Onboarding opened again; starting at the welcome page";
    emit changed();
}

bool OnboardingFlow::turnsOnOpenAtLoginWhenFinished() const {
    return isOnLastStep() && !m_finished && !m_settings.onboardingCompleted() &&
           !m_loginItemSettings->isOpenAtLoginEnabled();
}

OnboardingFlow::~OnboardingFlow() {
    *m_alive = false;
}

template <typename Value> std::function<void(Value)> OnboardingFlow::guarded(std::function<void(Value)> callback) {
    return [alive = std::weak_ptr<bool>(m_alive), callback = std::move(callback)](Value value) {
        if (auto flag = alive.lock(); flag && *flag)
            callback(value);
    };
}

bool OnboardingFlow::showsInstructions() const {
    const auto kind = permissionOfStep(m_step);
    return kind && m_denied.at(*kind) && m_status.at(*kind) == PermissionGrantStatus::missing;
}

bool OnboardingFlow::isOnLastStep() const {
    return m_step == kOnboardingSteps.back();
}

bool OnboardingFlow::isCurrentPermissionGranted() const {
    const auto kind = permissionOfStep(m_step);
    return kind && m_status.at(*kind) == PermissionGrantStatus::granted;
}

bool OnboardingFlow::isSelectedModelDownloaded() const {
    return m_models.isModelDownloaded(m_settings.transcriptionModel());
}

std::optional<TranscriptionModelManager::DownloadState> OnboardingFlow::selectedModelDownloadState() const {
    const auto download = m_models.activeDownload();
    if (!download || download->model != m_settings.transcriptionModel())
        return std::nullopt;
    return download->state;
}

bool OnboardingFlow::isPrimaryButtonDisabled() const {
    const auto state = selectedModelDownloadState();
    return m_step == OnboardingStep::model && state &&
           state->kind == TranscriptionModelManager::DownloadState::Kind::downloading;
}

QString OnboardingFlow::primaryButtonTitle() const {
    OnboardingButtonState state;
    state.step = m_step;
    state.isCurrentPermissionGranted = isCurrentPermissionGranted();
    state.isOnLastStep = isOnLastStep();
    if (m_step == OnboardingStep::model) {
        state.selectedModelDownloadState = selectedModelDownloadState();
        state.isSelectedModelDownloaded = isSelectedModelDownloaded();
        state.selectedModel = m_settings.transcriptionModel();
    }
    return OnboardingContent::primaryButtonTitle(state);
}

QString OnboardingFlow::downloadFailureText() const {
    const auto state = selectedModelDownloadState();
    if (m_step != OnboardingStep::model || !state ||
        state->kind != TranscriptionModelManager::DownloadState::Kind::failed)
        return {};
    return OnboardingContent::downloadFailureText(state->message);
}

OnboardingFlow::SecondaryAction OnboardingFlow::secondaryAction() const {
    if (m_finished)
        return SecondaryAction::none;
    switch (m_step) {
    case OnboardingStep::accessibility:
    case OnboardingStep::microphone:
    case OnboardingStep::notifications:
        return isCurrentPermissionGranted() ? SecondaryAction::none : SecondaryAction::skip;
    case OnboardingStep::model:
        if (isPrimaryButtonDisabled())
            return m_models.cancelDownload ? SecondaryAction::cancelDownload : SecondaryAction::none;
        return isSelectedModelDownloaded() ? SecondaryAction::none : SecondaryAction::setUpLater;
    default:
        return SecondaryAction::none;
    }
}

QString OnboardingFlow::secondaryButtonTitle() const {
    switch (secondaryAction()) {
    case SecondaryAction::skip:
        return QStringLiteral("Skip");
    case SecondaryAction::cancelDownload:
        return QStringLiteral("Cancel");
    case SecondaryAction::setUpLater:
        return QStringLiteral("Set Up Later");
    case SecondaryAction::none:
        break;
    }
    return {};
}

void OnboardingFlow::performSecondaryAction() {
    switch (secondaryAction()) {
    case SecondaryAction::skip:
        qCInfo(AppLogger::appLifecycle()).noquote()
            << QStringLiteral("Onboarding: %1 permission skipped").arg(logName(m_step));
        advance();
        break;
    case SecondaryAction::cancelDownload:
        qCInfo(AppLogger::appLifecycle()) << "Onboarding: transcription model download cancelled";
        m_models.cancelDownload();
        emit changed();
        break;
    case SecondaryAction::setUpLater:
        // A failed download is forgotten, so Settings starts from a clean slate.
        if (selectedModelDownloadState() && m_models.cancelDownload)
            m_models.cancelDownload();
        qCInfo(AppLogger::appLifecycle())
            << "Onboarding: transcription set up later; audio recording stays off until a model is installed";
        finish();
        break;
    case SecondaryAction::none:
        break;
    }
}

void OnboardingFlow::setStatus(PermissionKind kind, PermissionGrantStatus status) {
    m_status[kind] = status;
    if (status == PermissionGrantStatus::granted)
        m_denied[kind] = false;
    emit changed();
}

void OnboardingFlow::markDenied(PermissionKind kind) {
    m_denied[kind] = true;
    emit changed();
}

void OnboardingFlow::refreshPermissionStatuses(RefreshCause cause) {
    if (m_finished)
        return;
    m_loginItemSettings->refreshStatus();
    setStatus(PermissionKind::accessibility, m_permissions.accessibilityStatus());
    setStatus(PermissionKind::microphone, m_permissions.microphoneStatus(CheckLogging::quiet));
    autoAdvanceIfGranted();

    // A probe grab only once the user has been to the settings; at once when they come back to
    // this window or wait on the screen recording step.
    const bool probeNow = cause == RefreshCause::activation || m_step == OnboardingStep::screenRecording;
    const ScreenRecordingProbe probe = !m_didOpenScreenRecordingSettings ? ScreenRecordingProbe::never
                                       : probeNow                        ? ScreenRecordingProbe::now
                                                                         : ScreenRecordingProbe::whenDue;
    m_permissions.refreshScreenRecordingStatus(probe, guarded<bool>([this](bool granted) {
                                                   setStatus(PermissionKind::screenRecording,
                                                             granted ? PermissionGrantStatus::granted
                                                                     : PermissionGrantStatus::missing);
                                                   autoAdvanceIfGranted();
                                               }));
    m_permissions.notificationAuthorizationStatus(guarded<PermissionGrantStatus>([this](PermissionGrantStatus status) {
        setStatus(PermissionKind::notifications, status);
        autoAdvanceIfGranted();
    }));
}

void OnboardingFlow::autoAdvanceIfGranted() {
    if (m_finished)
        return;
    if (m_step != OnboardingStep::screenRecording && m_step != OnboardingStep::accessibility &&
        m_step != OnboardingStep::microphone)
        return;
    if (!isCurrentPermissionGranted())
        return;
    if (m_step == OnboardingStep::accessibility)
        warmUpScreenCaptureAfterAccessibility();
    qCInfo(AppLogger::appLifecycle()).noquote()
        << QStringLiteral("Onboarding: %1 permission granted, auto-advancing").arg(logName(m_step));
    advance();
}

void OnboardingFlow::advance() {
    if (m_finished)
        return;
    if (isOnLastStep()) {
        finish();
        return;
    }
    const auto next = onboardingStepFromRawValue(int(m_step) + 1);
    qCInfo(AppLogger::appLifecycle()).noquote()
        << QStringLiteral("Onboarding advancing to step %1").arg(logName(*next));
    m_step = *next;
    emit changed();
}

void OnboardingFlow::advanceIfStillOn(OnboardingStep asking) {
    if (m_step == asking)
        advance();
}

void OnboardingFlow::performPrimaryAction() {
    if (m_finished || isPrimaryButtonDisabled())
        return;
    switch (m_step) {
    case OnboardingStep::intro:
    case OnboardingStep::privacy:
        advance();
        break;
    case OnboardingStep::screenRecording:
        continueScreenRecording();
        break;
    case OnboardingStep::accessibility:
        continueAccessibility();
        break;
    case OnboardingStep::microphone:
        continueMicrophone();
        break;
    case OnboardingStep::notifications:
        continueNotifications();
        break;
    case OnboardingStep::model:
        continueModelDownload();
        break;
    }
}

void OnboardingFlow::continueScreenRecording() {
    constexpr auto kind = PermissionKind::screenRecording;
    if (m_status[kind] == PermissionGrantStatus::granted) {
        advance();
        return;
    }
    if (m_denied[kind]) {
        m_permissions.refreshScreenRecordingStatus(
            m_didOpenScreenRecordingSettings ? ScreenRecordingProbe::now : ScreenRecordingProbe::never,
            guarded<bool>([this](bool granted) {
                setStatus(kind, granted ? PermissionGrantStatus::granted : PermissionGrantStatus::missing);
                if (granted) {
                    advanceIfStillOn(OnboardingStep::screenRecording);
                    return;
                }
                qCInfo(AppLogger::appLifecycle())
                    << "Onboarding: opening Screen Recording settings after repeated denied permission request";
                m_permissions.openSystemSettings(kind);
            }));
        return;
    }
    qCInfo(AppLogger::appLifecycle()) << "Onboarding: Continue requested Screen Recording permission";
    m_didOpenScreenRecordingSettings = true;
    if (!m_permissions.requestScreenRecordingAccess()) {
        qCInfo(AppLogger::appLifecycle()) << "Onboarding: Screen Recording permission denied";
        markDenied(kind);
        return;
    }
    setStatus(kind, PermissionGrantStatus::granted);
    advance();
}

void OnboardingFlow::continueAccessibility() {
    constexpr auto kind = PermissionKind::accessibility;
    setStatus(kind, m_permissions.accessibilityStatus());
    if (m_status[kind] == PermissionGrantStatus::missing) {
        if (m_denied[kind]) {
            qCInfo(AppLogger::appLifecycle())
                << "Onboarding: opening Accessibility settings after repeated denied permission request";
            m_permissions.openSystemSettings(kind);
            return;
        }
        qCInfo(AppLogger::appLifecycle()) << "Onboarding: Continue requested Accessibility permission";
        if (!m_permissions.requestAccessibilityAccess()) {
            qCInfo(AppLogger::appLifecycle()) << "Onboarding: Accessibility permission denied";
            markDenied(kind);
            return;
        }
        setStatus(kind, PermissionGrantStatus::granted);
    }
    warmUpScreenCaptureAfterAccessibility();
    advance();
}

void OnboardingFlow::continueMicrophone() {
    constexpr auto kind = PermissionKind::microphone;
    setStatus(kind, m_permissions.microphoneStatus(CheckLogging::logged));
    if (m_status[kind] == PermissionGrantStatus::granted) {
        advance();
        return;
    }
    if (m_denied[kind]) {
        qCInfo(AppLogger::appLifecycle())
            << "Onboarding: opening Microphone settings because permission is still missing after refresh";
        m_permissions.openSystemSettings(kind);
        return;
    }
    qCInfo(AppLogger::appLifecycle()) << "Onboarding: Continue requested Microphone permission";
    m_permissions.requestMicrophoneAccess(guarded<bool>([this](bool granted) {
        setStatus(kind, granted ? PermissionGrantStatus::granted : PermissionGrantStatus::missing);
        if (granted) {
            advanceIfStillOn(OnboardingStep::microphone);
            return;
        }
        qCInfo(AppLogger::appLifecycle()) << "Onboarding: Microphone permission denied";
        markDenied(kind);
    }));
}

void OnboardingFlow::continueNotifications() {
    constexpr auto kind = PermissionKind::notifications;
    if (m_status[kind] == PermissionGrantStatus::granted) {
        qCInfo(AppLogger::appLifecycle()) << "Onboarding: Continue accepted already-granted Notification permission";
        advance();
        return;
    }
    if (m_denied[kind]) {
        m_permissions.notificationAuthorizationStatus(guarded<PermissionGrantStatus>([this](PermissionGrantStatus s) {
            setStatus(kind, s);
            if (s == PermissionGrantStatus::granted) {
                advanceIfStillOn(OnboardingStep::notifications);
                return;
            }
            qCInfo(AppLogger::appLifecycle())
                << "Onboarding: opening Notification settings after repeated denied permission request";
            m_permissions.openSystemSettings(kind);
        }));
        return;
    }
    qCInfo(AppLogger::appLifecycle()) << "Onboarding: Continue requested Notification permission";
    m_permissions.requestNotificationAuthorization(guarded<bool>([this](bool granted) {
        setStatus(kind, granted ? PermissionGrantStatus::granted : PermissionGrantStatus::missing);
        if (granted) {
            advanceIfStillOn(OnboardingStep::notifications);
            return;
        }
        qCInfo(AppLogger::appLifecycle()) << "Onboarding: Notification permission denied";
        markDenied(kind);
    }));
}

void OnboardingFlow::continueModelDownload() {
    if (isSelectedModelDownloaded()) {
        advance();
        return;
    }
    const TranscriptionModel model = m_settings.transcriptionModel();
    qCInfo(AppLogger::appLifecycle()).noquote()
        << QStringLiteral("Onboarding: downloading transcription model %1").arg(rawValue(model));
    m_models.startDownload(model);
    emit changed();
}

void OnboardingFlow::warmUpScreenCaptureAfterAccessibility() {
    if (m_status[PermissionKind::screenRecording] == PermissionGrantStatus::missing) {
        qCInfo(AppLogger::appLifecycle())
            << "Onboarding: skipping screen capture warm-up; screen recording not granted";
        return;
    }
    qCInfo(AppLogger::appLifecycle())
        << "Onboarding: accessibility granted; taking one screenshot to check screen capture";
    if (m_warmUpScreenCapture)
        m_warmUpScreenCapture();
}

void OnboardingFlow::enableOpenAtLoginByDefault() {
    if (m_loginItemSettings->isOpenAtLoginEnabled())
        return;
    qCInfo(AppLogger::appLifecycle()) << "Onboarding: turning Open on Login on by default";
    m_loginItemSettings->setOpenAtLogin(true);
}

void OnboardingFlow::finish() {
    if (!m_settings.onboardingCompleted()) {
        qCInfo(AppLogger::appLifecycle()) << "Onboarding finished";
        enableOpenAtLoginByDefault();
        m_settings.setOnboardingCompleted(true);
    }
    m_finished = true;
    emit changed();
    emit finished();
}

} // namespace pastframe
