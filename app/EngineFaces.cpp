#include "app/EngineFaces.h"

#include "app/OstrelModelBox.h"
#include "app/OstrelSettingsEngine.h"
#include "app/OstrelShellEngine.h"
#include "app/OstrelTimelineSource.h"
#include "app/auth/DeviceOwnerAuthentication.h"
#include "app/onboarding/OnboardingModelAccess.h"
#include "app/onboarding/OnboardingWindow.h"
#include "app/onboarding/SystemOnboardingPermissions.h"
#include "capture/dbus/LockScreenMonitor.h"
#include "capture/dbus/SystemCapturePermissionChecker.h"
#include "capture/pulse/AudioInputDevice.h"
#include "engine/OstrelModel.h"
#include "engine/base/AppInfo.h"
#include "settings/AppExclusionScan.h"
#include "settings/LoginItem.h"
#include "settings/SettingsView.h"
#include "speech/TranscriptionModelManager.h"
#include "timeline/TimelineFramePreparation.h"
#include "timeline/TimelineView.h"
#include "timeline/core/TimelineTranscriptBar.h"
#include "timeline/model/TimelineCaches.h"

namespace pastframe {

EngineFaces::EngineFaces()
    : m_engine(std::make_unique<OstrelModelBox>()),
      m_shell(std::make_unique<OstrelShellEngine>(m_engine->model(), m_engine->permissions())),
      m_timelineSource(std::make_unique<OstrelTimelineSource>(m_engine->model())),
      m_settingsEngine(std::make_unique<OstrelSettingsEngine>(m_engine->model())),
      m_timelineCaches(std::make_unique<TimelineCaches>()),
      m_transcriptWidths(std::make_shared<TimelineLabelWidths>()) {
    OstrelModel* model = &m_engine->model();
    // The timeline's icons and colours load ahead, so the strip rarely waits for them.
    auto prefetchVisuals = [this, model] { m_timelineCaches->visuals.prefetch(bundleIdentifiers(model->frames())); };
    connect(model, &OstrelModel::framesChanged, this, prefetchVisuals);
    prefetchVisuals();
    // The colours file names the applications recorded: it goes with the history.
    connect(model, &OstrelModel::localHistoryCleared, this, [this] { m_timelineCaches->visuals.forgetApplications(); });
    auto learnTranscripts = [this, model] {
        QList<QString> transcripts;
        for (const PersistedAudioChunk& chunk : model->audioChunks())
            transcripts.append(chunk.transcript.trimmed());
        m_transcriptWidths->learnAhead(std::move(transcripts));
    };
    connect(model, &OstrelModel::audioChunksChanged, this, learnTranscripts);
    learnTranscripts();
}

EngineFaces::~EngineFaces() = default;

ShellEngine& EngineFaces::shell() {
    return *m_shell;
}

std::unique_ptr<TimelineView> EngineFaces::makeTimelineWindow() {
    TimelineView::Options options;
    options.exclusions.ownBundleIdentifier = AppInfo::bundleIdentifier();
    options.exclusions.lockScreenBundleIdentifiers = LockScreenMonitor().lockScreenBundleIdentifiers();
    // The application name, which Qt gave the windows as their class before they were named.
    options.exclusions.formerOwnBundleIdentifiers = {AppInfo::displayName()};
    options.labelWidths = m_transcriptWidths;
    return std::make_unique<TimelineView>(*m_timelineSource, *m_timelineCaches, std::move(options));
}

std::unique_ptr<OnboardingWindow> EngineFaces::makeOnboardingWindow() {
    OstrelModel* model = &m_engine->model();
    TranscriptionModelManager* models = &m_engine->transcriptionModelManager();
    OnboardingFlow::Dependencies dependencies{model->settings(), OnboardingModelAccess::of(*models),
                                              m_engine->onboardingPermissions(), LoginItem(),
                                              [model] { model->warmUpScreenCaptureIfNeeded(); }};
    auto window = std::make_unique<OnboardingWindow>(std::move(dependencies), models);
    connect(window.get(), &OnboardingWindow::onboardingFinished, this, [model] { model->resumeCaptureIfReady(); });
    return window;
}

std::unique_ptr<SettingsView> EngineFaces::makeSettingsWindow(ShortcutRecorderView::Applier applyShortcut,
                                                              const TimelineShortcutState* shortcutState) {
    SystemCapturePermissionChecker* permissions = &m_engine->permissions();
    NotificationPermission notifications{
        [permissions](std::function<void(bool)> done) { done(permissions->requestNotificationAuthorization()); },
        [permissions](std::function<void(PermissionGrantStatus)> done) {
            done(permissions->notificationAuthorizationStatus());
        },
        [permissions] { return permissions->openSystemSettings(PermissionKind::notifications); }};
    SettingsDependencies dependencies{*m_settingsEngine,
                                      m_engine->transcriptionModelManager(),
                                      LoginItem(),
                                      [] { return AudioInputDevice::availableInputDevices(); },
                                      std::move(notifications),
                                      &authenticateUser,
                                      std::move(applyShortcut),
                                      shortcutState,
                                      &AppExclusionScan::loadAppExclusionEntries,
                                      [] { return std::chrono::system_clock::now(); }};
    return std::make_unique<SettingsView>(std::move(dependencies));
}

} // namespace pastframe
