#pragma once

#include "engine/OstrelSettings.h"
#include "engine/TranscriptionModel.h"

#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pastframe {

class SpeechModelDownload;
class SpeechModelDownloader;
class SpeechModelStorage;
class SpeechModelTranscriber;

// Reads and assigns the persisted model selection (the settings' transcription model); assigning
// saves it.
struct TranscriptionModelSelection {
    std::function<TranscriptionModel()> read;
    std::function<void(TranscriptionModel)> assign;

    // The selection kept in the user's settings; `settings` must outlive the selection.
    static TranscriptionModelSelection of(OstrelSettings& settings) {
        return {[&settings] { return settings.transcriptionModel(); },
                [&settings](TranscriptionModel model) { settings.setTranscriptionModel(model); }};
    }
};

// The user's actions on speech models: download with published progress or failure, selection,
// cancellation and removal (never of the English model, never of the last installed one).
// Lives on the GUI thread.
class TranscriptionModelManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasActiveDownload READ hasActiveDownload NOTIFY activeDownloadChanged)
    // The raw value of the model being downloaded; empty without an active download.
    Q_PROPERTY(QString activeDownloadModel READ activeDownloadModelRawValue NOTIFY activeDownloadChanged)
    Q_PROPERTY(bool activeDownloadFailed READ activeDownloadFailed NOTIFY activeDownloadChanged)
    Q_PROPERTY(double activeDownloadProgress READ activeDownloadProgress NOTIFY activeDownloadChanged)
    Q_PROPERTY(QString activeDownloadFailureMessage READ activeDownloadFailureMessage NOTIFY activeDownloadChanged)

public:
    struct DownloadState {
        enum class Kind { downloading, failed };
        Kind kind = Kind::downloading;
        double progress = 0; // as the transfer reported it; not clamped
        QString message;     // why the download failed

        static DownloadState downloading(double fraction) { return {Kind::downloading, fraction, {}}; }
        static DownloadState failed(QString message) { return {Kind::failed, 0, std::move(message)}; }
        // A fraction that is not a number equals nothing.
        friend bool operator==(const DownloadState& a, const DownloadState& b) {
            return a.kind == b.kind &&
                   (a.kind == Kind::downloading ? a.progress == b.progress : a.message == b.message);
        }
    };

    struct ActiveDownload {
        TranscriptionModel model;
        DownloadState state;
        friend bool operator==(const ActiveDownload&, const ActiveDownload&) = default;
    };

    // `transcriber` may be null when the engine runs another transcription service. Storage and
    // downloader must outlive the manager.
    TranscriptionModelManager(TranscriptionModelSelection selection, SpeechModelTranscriber* transcriber,
                              SpeechModelStorage& storage, SpeechModelDownloader& downloader,
                              QObject* parent = nullptr);
    ~TranscriptionModelManager() override;

    const std::optional<ActiveDownload>& activeDownload() const { return m_activeDownload; }
    bool hasActiveDownload() const { return m_activeDownload.has_value(); }
    QString activeDownloadModelRawValue() const;
    bool activeDownloadFailed() const;
    double activeDownloadProgress() const;
    QString activeDownloadFailureMessage() const;

    // Downloads the model again even when it is installed; a running download is cancelled and
    // replaced.
    void startDownload(TranscriptionModel model);
    void select(TranscriptionModel model);
    // Stops the active download (or clears a failed one) and removes what it left on disk; an
    // installed copy of the model stays.
    void cancelDownload();
    void deleteModel(TranscriptionModel model);

    bool isModelDownloaded(TranscriptionModel model) const;

signals:
    void activeDownloadChanged();
    // Sent once at the end of cancelDownload() and of a deleteModel() that acted.
    void changed();

private:
    void setActiveDownload(std::optional<ActiveDownload> download);
    void stopRunningDownload();
    void downloadFinished(quint64 id, TranscriptionModel model, std::exception_ptr error);
    void pointTranscriberAt(TranscriptionModel model);
    void cleanUpCancelledDownload(TranscriptionModel model);

    TranscriptionModelSelection m_selection;
    SpeechModelTranscriber* m_transcriber;
    SpeechModelStorage& m_storage;
    SpeechModelDownloader& m_downloader;
    std::optional<ActiveDownload> m_activeDownload;
    std::unique_ptr<SpeechModelDownload> m_download;
    // Tells the running download's callbacks from those of one it replaced.
    quint64 m_downloadId = 0;
};

} // namespace pastframe
