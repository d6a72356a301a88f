#pragma once

#include "speech/AudioTranscriberError.h"
#include "speech/TranscriptionModelCatalogue.h"

#include <QCryptographicHash>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;

namespace pastframe {

class AsyncTrace;
class SpeechModelStorage;

// One model file on its way from the model hub. The body goes into a hidden staging file beside the
// final file; only when the transfer is complete (the size the server announced), starts with the ggml
// magic and has the published SHA-1 is it moved over the final name and the variant registered. A
// failed or cancelled download removes its staging file and leaves an installed model and its
// registry entry as they were.
//
// Lives on the thread of its QNetworkAccessManager. The completion is called exactly once, unless the
// download is destroyed first: with a null exception on success, else with AudioTranscriberError
// (network, hub, check), SpeechModelFileError (disk) or DownloadCancelledError. Do not destroy the
// download from inside its completion; use deleteLater().
class SpeechModelDownload : public QObject {
    Q_OBJECT

public:
    using Progress = std::function<void(double)>;
    using Completion = std::function<void(std::exception_ptr)>;

    SpeechModelDownload(SpeechModelStorage& storage, QNetworkAccessManager& network, QUrl hub, QString variant,
                        std::optional<ModelFileDescription> file, Progress progress, Completion completion);
    ~SpeechModelDownload() override;

    const QString& variant() const { return m_variant; }
    bool isFinished() const { return m_finished; }
    // Aborts the transfer; the completion runs at once with DownloadCancelledError. No effect once
    // finished.
    void cancel();

private:
    void start();
    void onReadyRead();
    void onRedirected(const QUrl& target);
    void onFinished();
    bool redirectAllowed(const QUrl& target) const;
    void succeed();
    void failUnavailable(const QString& logLine, const QString& reason, AudioTranscriberError::DownloadFailure failure,
                         int httpStatus = 0);
    void failWith(std::exception_ptr error, const QString& logLine, const QString& reason);
    void finish(std::exception_ptr error);
    void dropReply();
    // The one place where a download failure leaves this class for the diagnostics layer.
    void reportFailure(std::exception_ptr error, const QString& reason);

    SpeechModelStorage& m_storage;
    QNetworkAccessManager& m_network;
    QUrl m_hub;
    QString m_variant;
    std::optional<ModelFileDescription> m_file;
    Progress m_progress;
    Completion m_completion;

    QString m_base;
    QString m_folder;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QTemporaryFile> m_staging;
    QCryptographicHash m_hash{QCryptographicHash::Sha1};
    QByteArray m_head;
    qint64 m_received = 0;
    bool m_finished = false;
    // From the start of the transfer to its end; dropping it unfinished ends the trace as failed.
    std::unique_ptr<AsyncTrace> m_trace;
};

} // namespace pastframe
