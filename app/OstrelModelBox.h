#pragma once

#include "storage/KeyringChanges.h"

#include <QNetworkAccessManager>
#include <memory>

namespace pastframe {

class OstrelModel;
class SecretServiceWatch;
class SleepWakeMonitor;
class SpeechModelDownloader;
class SpeechModelStorage;
class SpeechModelTranscriber;
class SystemCapturePermissionChecker;
class SystemOnboardingPermissions;
class TranscriptionModelManager;

// Holds the one recording engine of the process, built over the real services: the X11 capturer,
// Tesseract, the encrypted store, PulseAudio, the Whisper transcriber and the desktop's monitors;
// beside it the speech-model manager and the permission services the windows need. The windows
// never see it: EngineFaces gives each of them its own interface over it.
class OstrelModelBox final {
public:
    OstrelModelBox();
    ~OstrelModelBox();
    OstrelModelBox(const OstrelModelBox&) = delete;
    OstrelModelBox& operator=(const OstrelModelBox&) = delete;

    OstrelModel& model() { return *m_model; }
    TranscriptionModelManager& transcriptionModelManager() { return *m_modelManager; }
    SystemCapturePermissionChecker& permissions() { return *m_permissions; }
    SystemOnboardingPermissions& onboardingPermissions() { return *m_onboardingPermissions; }

private:
    // What the keyring's own signals tell reaches the store that holds the history's keys.
    std::shared_ptr<KeyringChanges> m_keyringChanges;
    std::unique_ptr<SecretServiceWatch> m_keyringWatch;
    // Declared before the engine so that it outlives the transcriber the engine owns.
    std::unique_ptr<SpeechModelStorage> m_modelStorage;
    QNetworkAccessManager m_network;
    std::unique_ptr<SpeechModelDownloader> m_downloader;
    std::unique_ptr<OstrelModel> m_model;
    // A history waiting for a keyring opens as soon as the keyring announces one. Ends before the
    // engine goes.
    KeyringChanges::Subscription m_storeRetries;
    // These refer to services the engine owns, so they go before it.
    std::unique_ptr<SleepWakeMonitor> m_sleepWake;
    std::unique_ptr<TranscriptionModelManager> m_modelManager;
    std::unique_ptr<SystemOnboardingPermissions> m_onboardingPermissions;
    // Owned by the engine.
    SystemCapturePermissionChecker* m_permissions = nullptr;
    SpeechModelTranscriber* m_transcriber = nullptr;
};

} // namespace pastframe
