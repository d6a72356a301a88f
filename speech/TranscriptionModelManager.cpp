#include "speech/TranscriptionModelManager.h"

#include "engine/OstrelModelDiagnostics.h"
#include "engine/base/AppLogger.h"
#include "engine/base/Error.h"
#include "speech/DownloadCancelledError.h"
#include "speech/SpeechModelDownload.h"
#include "speech/SpeechModelDownloader.h"
#include "speech/SpeechModelStorage.h"
#include "speech/SpeechModelTranscriber.h"

#include <QPointer>

namespace pastframe {

namespace {

bool isCancellation(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const DownloadCancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

TranscriptionModelManager::TranscriptionModelManager(TranscriptionModelSelection selection,
                                                     SpeechModelTranscriber* transcriber, SpeechModelStorage& storage,
                                                     SpeechModelDownloader& downloader, QObject* parent)
    : QObject(parent), m_selection(std::move(selection)), m_transcriber(transcriber), m_storage(storage),
      m_downloader(downloader) {}

TranscriptionModelManager::~TranscriptionModelManager() {
    // A running download goes on to its end and still registers its model; it deletes itself then.
    if (m_download && !m_download->isFinished())
        m_download.release();
}

QString TranscriptionModelManager::activeDownloadModelRawValue() const {
    return m_activeDownload ? rawValue(m_activeDownload->model) : QString();
}

bool TranscriptionModelManager::activeDownloadFailed() const {
    return m_activeDownload && m_activeDownload->state.kind == DownloadState::Kind::failed;
}

double TranscriptionModelManager::activeDownloadProgress() const {
    return m_activeDownload && m_activeDownload->state.kind == DownloadState::Kind::downloading
               ? m_activeDownload->state.progress
               : 0.0;
}

QString TranscriptionModelManager::activeDownloadFailureMessage() const {
    return activeDownloadFailed() ? m_activeDownload->state.message : QString();
}

bool TranscriptionModelManager::isModelDownloaded(TranscriptionModel model) const {
    return m_storage.isModelDownloaded(variant(model));
}

void TranscriptionModelManager::setActiveDownload(std::optional<ActiveDownload> download) {
    m_activeDownload = std::move(download);
    emit activeDownloadChanged();
}

void TranscriptionModelManager::stopRunningDownload() {
    ++m_downloadId; // whatever the old download still reports is ignored from here on
    if (!m_download)
        return;
    m_download->cancel();
    m_download.release()->deleteLater();
}

void TranscriptionModelManager::startDownload(TranscriptionModel model) {
    stopRunningDownload();
    setActiveDownload(ActiveDownload{model, DownloadState::downloading(0)});

    const quint64 id = m_downloadId;
    QPointer<TranscriptionModelManager> self(this);
    auto download = std::make_shared<QPointer<SpeechModelDownload>>();
    auto progress = [self, id, model](double fraction) {
        if (!self || self->m_downloadId != id || !self->m_activeDownload || self->m_activeDownload->model != model)
            return;
        self->setActiveDownload(ActiveDownload{model, DownloadState::downloading(fraction)});
    };
    auto completion = [self, id, model, download](std::exception_ptr error) {
        if (!self) {
            if (*download)
                (*download)->deleteLater();
            return;
        }
        self->downloadFinished(id, model, error);
    };
    m_download = m_downloader.downloadModel(variant(model), progress, completion);
    *download = m_download.get();
}

void TranscriptionModelManager::downloadFinished(quint64 id, TranscriptionModel model, std::exception_ptr error) {
    // A download that was replaced or cancelled changes nothing: the newer one owns the state.
    if (id != m_downloadId)
        return;
    if (m_download)
        m_download.release()->deleteLater();

    if (error) {
        if (isCancellation(error)) {
            cleanUpCancelledDownload(model);
            setActiveDownload(std::nullopt);
        } else {
            setActiveDownload(ActiveDownload{model, DownloadState::failed(describeException(error))});
        }
        return;
    }

    setActiveDownload(std::nullopt);
    const TranscriptionModel selected = m_selection.read();
    if (selected == model) {
        pointTranscriberAt(model);
    } else if (!isModelDownloaded(selected)) {
        m_selection.assign(model);
        pointTranscriberAt(model);
    }
}

void TranscriptionModelManager::select(TranscriptionModel model) {
    if (m_selection.read() == model)
        return;
    m_selection.assign(model);
    pointTranscriberAt(model);
}

void TranscriptionModelManager::cancelDownload() {
    if (!m_activeDownload)
        return;
    const TranscriptionModel model = m_activeDownload->model;
    qCInfo(AppLogger::capture(), "Canceling Whisper model download for %s", qUtf8Printable(rawValue(model)));
    stopRunningDownload();
    cleanUpCancelledDownload(model);
    setActiveDownload(std::nullopt);
    emit changed();
}

void TranscriptionModelManager::cleanUpCancelledDownload(TranscriptionModel model) {
    // The download removed its own staging file. What else lies in the variant's folders belongs to an
    // installed copy, which a cancelled re-download must leave alone, or is debris of an earlier run.
    if (isModelDownloaded(model))
        return;
    try {
        m_downloader.deleteModel(variant(model));
    } catch (...) {
        const auto failure = std::current_exception();
        qCCritical(AppLogger::capture(), "Failed to delete canceled Whisper model download for %s: %s",
                   qUtf8Printable(rawValue(model)), qUtf8Printable(describeException(failure)));
        captureFailure(failure, RemoteDiagnostics::Operation::transcriptionModelDelete);
    }
}

void TranscriptionModelManager::deleteModel(TranscriptionModel model) {
    if (model == TranscriptionModel::englishBase)
        return;
    int installed = 0;
    bool modelInstalled = false;
    for (auto candidate : kAllTranscriptionModels) {
        if (isModelDownloaded(candidate)) {
            ++installed;
            modelInstalled = modelInstalled || candidate == model;
        }
    }
    if (!modelInstalled || installed < 2)
        return;

    try {
        m_downloader.deleteModel(variant(model));
    } catch (...) {
        // Reported without a log line: the selection below is settled all the same.
        captureFailure(std::current_exception(), RemoteDiagnostics::Operation::transcriptionModelDelete);
    }

    if (m_selection.read() == model) {
        for (auto candidate : kAllTranscriptionModels) {
            if (candidate != model && isModelDownloaded(candidate)) {
                m_selection.assign(candidate);
                break;
            }
        }
        pointTranscriberAt(m_selection.read());
    }
    emit changed();
}

void TranscriptionModelManager::pointTranscriberAt(TranscriptionModel model) {
    if (!m_transcriber)
        return;
    m_transcriber->setVariant(variant(model));
    m_transcriber->preload();
}

} // namespace pastframe
