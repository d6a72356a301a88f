#include "app/OstrelModelBox.h"

#include "app/auth/DeviceOwnerAuthentication.h"
#include "app/onboarding/OnboardingModelAccess.h"
#include "app/onboarding/OnboardingWindow.h"
#include "app/onboarding/SystemOnboardingPermissions.h"
#include "capture/AverageImageHash.h"
#include "capture/PrivacyFilter.h"
#include "capture/TileLuminanceComparison.h"
#include "capture/atspi/AtspiBrowserURLExtractor.h"
#include "capture/dbus/DBusUserNotifier.h"
#include "capture/dbus/LockScreenMonitor.h"
#include "capture/dbus/PowerStateMonitor.h"
#include "capture/dbus/SleepWakeMonitor.h"
#include "capture/dbus/SystemCapturePermissionChecker.h"
#include "capture/pulse/AudioCaptureCoordinator.h"
#include "capture/pulse/AudioInputDevice.h"
#include "capture/speech/SpeechModelDownloader.h"
#include "capture/speech/SpeechModelStorage.h"
#include "capture/speech/SpeechModelTranscriber.h"
#include "capture/speech/TranscriptionModelManager.h"
#include "capture/speech/WhisperSpeechEngine.h"
#include "capture/tesseract/TesseractOCRRecognizer.h"
#include "capture/x11/MainDisplayCapturer.h"
#include "capture/x11/WindowContextTracker.h"
#include "capture/x11/XcbConnection.h"
#include "engine/AppInfo.h"
#include "engine/OstrelModel.h"
#include "engine/OstrelServices.h"
#include "settings/AppExclusionScan.h"
#include "settings/LoginItem.h"
#include "settings/SettingsView.h"
#include "storage/EncryptionKeyStore.h"
#include "storage/EphemeralMemoryFrameStore.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/secret/SecretServiceItemStore.h"
#include "timeline/TimelineFramePreparation.h"
#include "timeline/TimelineSource.h"
#include "timeline/TimelineView.h"
#include "timeline/core/TimelineTranscriptBar.h"
#include "timeline/model/TimelineAppVisualCache.h"

namespace pastframe {

OstrelModelBox::OstrelModelBox() {
    OstrelServices services;
    services.settings =
        std::make_unique<OstrelSettings>(OstrelSettings::openSettingsFile(OstrelSettings::standardSettingsPath()));
    OstrelSettings& settings = *services.settings;

    // The screenshot paints over the private browser windows behind the one in front with what the
    // tracker learns of each window.
    auto contextTracker = std::make_unique<WindowContextTracker>(std::make_unique<atspi::AtspiBrowserURLExtractor>());
    services.capturer =
        std::make_unique<MainDisplayCapturer>(SystemClock::shared(), contextTracker->knownPrivateWindows());
    services.recognizer = std::make_unique<TesseractOCRRecognizer>();
    SystemCapturePermissionChecker::Options permissionOptions;
    permissionOptions.microphoneProbe = [] { return AudioInputDevice::isAnyInputAvailable(); };
    auto permissions = std::make_unique<SystemCapturePermissionChecker>(std::move(permissionOptions));
    m_permissions = permissions.get();
    services.permissionChecker = std::move(permissions);

    services.makePersistentStore = [](std::shared_ptr<StoreOpening> opening) {
        auto keys = std::make_shared<EncryptionKeyStore>(std::make_shared<SecretServiceItemStore>(),
                                                         AppInfo::bundleIdentifier());
        SQLiteFrameStoreOptions options;
        options.opening = std::move(opening);
        return std::make_unique<SQLiteFrameStore>(std::move(keys), std::move(options));
    };
    services.makeFallbackStore = [] { return std::make_unique<EphemeralMemoryFrameStore>(); };
    services.frameSignature = [](const QImage& image) { return averageImageHash(image, 8); };
    services.frameChangeComparison = std::make_shared<TileLuminanceComparison>();
    services.shouldSuppressCapture =
        [filter = PrivacyFilter(PrivacyFilter::readingSettings(settings))](const CaptureContext& context) {
            return filter.shouldSuppressCapture(context);
        };

    services.powerMonitor = std::make_unique<PowerStateMonitor>();
    services.lockScreenMonitor = std::make_unique<LockScreenMonitor>();
    services.contextTracker = std::move(contextTracker);
    services.audioCoordinator = std::make_unique<AudioCaptureCoordinator>();

    m_modelStorage = std::make_unique<SpeechModelStorage>(settings.defaults());
    auto transcriber = std::make_unique<SpeechModelTranscriber>(
        variant(settings.transcriptionModel()), std::make_shared<WhisperSpeechEngine>(), *m_modelStorage);
    transcriber->preload();
    m_transcriber = transcriber.get();
    services.transcriber = std::move(transcriber);
    m_downloader = std::make_unique<SpeechModelDownloader>(*m_modelStorage, m_network);
    services.isModelDownloaded = [storage = m_modelStorage.get()](TranscriptionModel model) {
        return storage->isModelDownloaded(variant(model));
    };
    services.notifier = std::make_unique<DBusUserNotifier>();

    m_model = std::make_unique<OstrelModel>(std::move(services));
    m_modelManager = std::make_unique<TranscriptionModelManager>(TranscriptionModelSelection::of(m_model->settings()),
                                                                 m_transcriber, *m_modelStorage, *m_downloader);
    m_onboardingPermissions = std::make_unique<SystemOnboardingPermissions>(*m_permissions);
    m_sleepWake = std::make_unique<SleepWakeMonitor>();
    m_sleepWake->drive(*m_model);

    // The tray follows the status object, which speaks only when a running flag really changes.
    const CaptureStatus* status = &m_model->captureStatus();
    connect(status, &CaptureStatus::isScreenRunningChanged, this, &ShellEngine::captureStatusChanged);
    connect(status, &CaptureStatus::isAudioRunningChanged, this, &ShellEngine::captureStatusChanged);
    connect(m_model.get(), &OstrelModel::historyStatusChanged, this, &ShellEngine::historyStatusChanged);
    connect(&m_model->settings(), &OstrelSettings::onboardingCompletedChanged, this,
            [this] { emit onboardingCompletedChanged(m_model->settings().onboardingCompleted()); });
    connect(&m_model->settings(), &OstrelSettings::timelineToggleShortcutChanged, this,
            &ShellEngine::timelineToggleShortcutChanged);
    // The timeline's icons and colours load ahead, so the strip rarely waits for them.
    auto prefetchVisuals = [this] { TimelineAppVisualCache::shared().prefetch(bundleIdentifiers(m_model->frames())); };
    connect(m_model.get(), &OstrelModel::framesChanged, this, prefetchVisuals);
    prefetchVisuals();
    m_transcriptWidths = std::make_shared<TimelineLabelWidths>();
    auto learnTranscripts = [this] {
        QList<QString> transcripts;
        for (const PersistedAudioChunk& chunk : m_model->audioChunks())
            transcripts.append(chunk.transcript.trimmed());
        m_transcriptWidths->learnAhead(std::move(transcripts));
    };
    connect(m_model.get(), &OstrelModel::audioChunksChanged, this, learnTranscripts);
    learnTranscripts();
}

OstrelModelBox::~OstrelModelBox() = default;

std::unique_ptr<TimelineView> OstrelModelBox::makeTimelineWindow() {
    if (!m_timelineSource)
        m_timelineSource = std::make_unique<OstrelTimelineSource>(*m_model);
    TimelineView::Options options;
    options.exclusions.ownBundleIdentifier = AppInfo::bundleIdentifier();
    options.exclusions.lockScreenBundleIdentifiers = LockScreenMonitor().lockScreenBundleIdentifiers();
    // The application name, which Qt gave the windows as their class before they were named.
    options.exclusions.formerOwnBundleIdentifiers = {AppInfo::displayName()};
    options.labelWidths = m_transcriptWidths;
    return std::make_unique<TimelineView>(*m_timelineSource, std::move(options));
}

void OstrelModelBox::setTimelineWindowVisible(bool visible) {
    m_model->setTimelineWindowVisible(visible);
}

std::unique_ptr<OnboardingWindow> OstrelModelBox::makeOnboardingWindow() {
    OnboardingFlow::Dependencies dependencies{m_model->settings(), OnboardingModelAccess::of(*m_modelManager),
                                              *m_onboardingPermissions, LoginItem(),
                                              [this] { m_model->warmUpScreenCaptureIfNeeded(); }};
    auto window = std::make_unique<OnboardingWindow>(std::move(dependencies), m_modelManager.get());
    connect(window.get(), &OnboardingWindow::onboardingFinished, this, [this] { m_model->resumeCaptureIfReady(); });
    return window;
}

std::unique_ptr<SettingsView> OstrelModelBox::makeSettingsWindow(ShortcutRecorderView::Applier applyShortcut) {
    SystemCapturePermissionChecker* permissions = m_permissions;
    NotificationPermission notifications{
        [permissions](std::function<void(bool)> done) { done(permissions->requestNotificationAuthorization()); },
        [permissions](std::function<void(PermissionGrantStatus)> done) {
            done(permissions->notificationAuthorizationStatus());
        },
        [permissions] { return permissions->openSystemSettings(PermissionKind::notifications); }};
    SettingsDependencies dependencies{*m_model,
                                      *m_modelManager,
                                      LoginItem(),
                                      [] { return AudioInputDevice::availableInputDevices(); },
                                      std::move(notifications),
                                      &authenticateUser,
                                      std::move(applyShortcut),
                                      &AppExclusionScan::loadAppExclusionEntries,
                                      [] { return std::chrono::system_clock::now(); },
                                      std::make_shared<QSettings>()};
    return std::make_unique<SettingsView>(std::move(dependencies));
}

bool OstrelModelBox::isScreenRunning() const {
    return m_model->isScreenRunning();
}
bool OstrelModelBox::isAudioRunning() const {
    return m_model->isAudioRunning();
}
bool OstrelModelBox::onboardingCompleted() const {
    return m_model->settings().onboardingCompleted();
}
bool OstrelModelBox::screenRecordingPermitted() const {
    return m_permissions->hasScreenRecordingPermission();
}
bool OstrelModelBox::requireUnlockForTimeline() const {
    return m_model->settings().requireBiometricUnlockForTimeline();
}
KeyboardShortcutBinding OstrelModelBox::timelineToggleShortcut() const {
    return m_model->settings().timelineToggleShortcut();
}
bool OstrelModelBox::isSelectedTranscriptionModelInstalled() const {
    return m_model->isSelectedTranscriptionModelInstalled();
}
bool OstrelModelBox::isModelRequired() const {
    return m_model->runState().kind() == OstrelRunState::Kind::modelRequired;
}
QString OstrelModelBox::runStateText() const {
    return m_model->runState().statusText();
}
QString OstrelModelBox::historyStatus() const {
    return m_model->historyStatus();
}
QString OstrelModelBox::screenRecordingUnavailableReason() const {
    return x11::x11UnavailableReason().value_or(
        QStringLiteral("the X server does not let this program read the screen"));
}
void OstrelModelBox::refreshScreenRecordingPermission() {
    m_permissions->refreshScreenRecordingStatus(ScreenRecordingProbe::whenDue);
}
void OstrelModelBox::resumeCaptureIfReady() {
    m_model->resumeCaptureIfReady();
}
bool OstrelModelBox::startScreenCapture() {
    return m_model->startScreenCapture();
}
void OstrelModelBox::stopScreenCapture() {
    m_model->stopScreenCapture(OstrelModel::RecordingPreference::turnedOff, OstrelRunState::idle());
}
bool OstrelModelBox::startAudioCapture() {
    return m_model->startAudioCapture();
}
void OstrelModelBox::stopAudioCapture() {
    m_model->stopAudioCapture(OstrelModel::RecordingPreference::turnedOff);
}
void OstrelModelBox::stopCaptureForSleep() {
    m_model->stopCaptureForSleep();
}
void OstrelModelBox::restartCaptureAfterWake(double delaySeconds) {
    m_model->restartCaptureAfterWake(delaySeconds);
}
void OstrelModelBox::requestTimelineFullScreen() {
    m_model->setShouldEnterTimelineFullScreen(true);
}
void OstrelModelBox::shutdown() {
    m_model->shutdown();
}

} // namespace pastframe
