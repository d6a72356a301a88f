#include "app/OstrelModelBox.h"

#include "app/launch/InstanceLock.h"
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
#include "capture/tesseract/TesseractOCRRecognizer.h"
#include "capture/x11/MainDisplayCapturer.h"
#include "capture/x11/WindowContextTracker.h"
#include "capture/x11/XcbConnection.h"
#include "engine/OstrelModel.h"
#include "engine/OstrelServices.h"
#include "engine/base/AppInfo.h"
#include "speech/SpeechModelDownloader.h"
#include "speech/SpeechModelStorage.h"
#include "speech/SpeechModelTranscriber.h"
#include "speech/TranscriptionModelManager.h"
#include "speech/WhisperSpeechEngine.h"
#include "storage/EncryptionKeyStore.h"
#include "storage/EphemeralMemoryFrameStore.h"
#include "storage/KeyringChanges.h"
#include "storage/NewKeyringRequest.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/secret/SecretServiceItemStore.h"
#include "storage/secret/SecretServiceWatch.h"

namespace pastframe {

OstrelModelBox::OstrelModelBox() {
    OstrelServices services;
    // Read before the store opens: whether a history is there says if a lost settings file is a
    // new install or a loss.
    services.settings = OstrelSettings::fromFile(OstrelSettings::standardSettingsPath(),
                                                 SQLiteFrameStore::holdsHistory(SQLiteFrameStore::defaultRootPath())
                                                     ? EarlierHistory::kept
                                                     : EarlierHistory::none);
    OstrelSettings& settings = *services.settings;

    // The screenshot paints over the private browser windows behind the one in front with what the
    // tracker learns of each window, and judges the dialogs behind by what they were seen serving in
    // front as well.
    auto contextTracker = std::make_unique<WindowContextTracker>(std::make_unique<atspi::AtspiBrowserURLExtractor>());
    services.capturer =
        std::make_unique<MainDisplayCapturer>(SystemClock::shared(), contextTracker->knownPrivateWindows(),
                                              OwnWindows::thisProgram(), nullptr, contextTracker->servedWindows());
    services.recognizer = std::make_unique<TesseractOCRRecognizer>();
    SystemCapturePermissionChecker::Options permissionOptions;
    permissionOptions.microphoneProbe = [] { return AudioInputDevice::isAnyInputAvailable(); };
    auto permissions = std::make_unique<SystemCapturePermissionChecker>(std::move(permissionOptions));
    m_permissions = permissions.get();
    services.permissionChecker = std::move(permissions);

    // A key whose keyring was deleted under it is written back within moments (the keyring's signals),
    // and where there is no keyring to keep it in one is asked for, once for every store opened.
    m_keyringChanges = std::make_shared<KeyringChanges>();
    // A keyring replaced while it runs is given time to take the name over before anything is asked.
    auto handover = std::make_shared<SecretServiceHandover>();
    m_keyringWatch = std::make_unique<SecretServiceWatch>(m_keyringChanges, handover);
    auto secretItems = std::make_shared<SecretServiceItemStore>(handover);
    auto newKeyring = std::make_shared<NewKeyringRequest>(
        secretItems, m_keyringChanges,
        std::chrono::duration_cast<std::chrono::milliseconds>(StoreOpening::kKeyringAskedAgainAfter));
    services.makePersistentStore = [secretItems, newKeyring,
                                    changes = m_keyringChanges](std::shared_ptr<StoreOpening> opening) {
        auto keys = std::make_shared<EncryptionKeyStore>(secretItems, AppInfo::bundleIdentifier(),
                                                         EncryptionKeyStore::kDefaultAccount, newKeyring);
        SQLiteFrameStoreOptions options;
        options.opening = std::move(opening);
        options.keyringChanges = changes;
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
    // Beside the instance lock: only the run that holds it writes there, and the file goes with
    // the session, as the notification server's ids do.
    services.notifier = std::make_unique<DBusUserNotifier>(
        QDBusConnection::sessionBus(), InstanceLock::defaultFolder() + QStringLiteral("/shown-notices.json"));

    m_model = std::make_unique<OstrelModel>(std::move(services));
    // Told on whichever thread saw the change; the engine hears of it on its own, while it lives.
    m_storeRetries = m_keyringChanges->subscribe([model = m_model.get()] {
        QMetaObject::invokeMethod(
            model, [model] { model->storeMayOpenNow(); }, Qt::QueuedConnection);
    });
    m_modelManager = std::make_unique<TranscriptionModelManager>(TranscriptionModelSelection::of(m_model->settings()),
                                                                 m_transcriber, *m_modelStorage, *m_downloader);
    m_onboardingPermissions = std::make_unique<SystemOnboardingPermissions>(*m_permissions);
    m_sleepWake = std::make_unique<SleepWakeMonitor>();
    m_sleepWake->drive(*m_model);
}

OstrelModelBox::~OstrelModelBox() = default;

} // namespace pastframe
