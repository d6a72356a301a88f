#pragma once

#include "speech/SpeechModelDownload.h"
#include "speech/TranscriptionModelCatalogue.h"

#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace pastframe {

class SpeechModelStorage;

// Brings model files from the model hub and removes installed ones.
class SpeechModelDownloader {
public:
    // Which file a variant is served as, with its expected SHA-1.
    using ModelFileLookup = std::function<std::optional<ModelFileDescription>(const QString& variant)>;

    static constexpr const char* kHubEnvironmentVariable = "PASTFRAME_MODEL_HUB_URL";
    static constexpr const char* kDefaultHub = "https://huggingface.co";

    // `storage` and `network` must outlive the downloader and every download it starts.
    SpeechModelDownloader(SpeechModelStorage& storage, QNetworkAccessManager& network, QUrl hub = hubFromEnvironment(),
                          ModelFileLookup files = &TranscriptionModelCatalogue::modelFileForVariant);

    // $PASTFRAME_MODEL_HUB_URL, else https://huggingface.co.
    static QUrl hubFromEnvironment();
    // <hub>/ggerganov/whisper.cpp/resolve/main/<file>
    static QUrl fileUrl(const QUrl& hub, const QString& fileName);

    // Starts downloading the variant's file; the transfer begins once the event loop runs. Progress
    // values (0...1, as the transfer reports them) and the completion arrive on this thread.
    std::unique_ptr<SpeechModelDownload> downloadModel(const QString& variant, SpeechModelDownload::Progress progress,
                                                       SpeechModelDownload::Completion completion);

    // Removes every folder of the variant below the models folder, then its registry entry. A recorded
    // folder outside the models folder is only unregistered, never removed. Throws
    // SpeechModelFileError when a folder cannot be removed; the registry entry then stays.
    void deleteModel(const QString& variant);

private:
    SpeechModelStorage& m_storage;
    QNetworkAccessManager& m_network;
    QUrl m_hub;
    ModelFileLookup m_files;
};

} // namespace pastframe
