#include "speech/SpeechModelDownload.h"

#include "engine/OstrelModelDiagnostics.h"
#include "engine/base/AppLogger.h"
#include "speech/AudioTranscriberError.h"
#include "speech/DownloadCancelledError.h"
#include "speech/SpeechModelDownloader.h"
#include "speech/SpeechModelFileError.h"
#include "speech/SpeechModelStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace pastframe {

namespace {

using Op = RemoteDiagnostics::Operation;

constexpr int kMaximumRedirects = 10;
// The engine a download is for, as its trace names it.
const QString kProviderTag = QStringLiteral("whisper");
// A stalled transfer (no bytes for this long) ends as a network failure.
constexpr int kTransferTimeoutMilliseconds = 60'000;

bool isLoopbackHost(const QString& host) {
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool makeOwnerOnlyPath(const QString& path) {
    QString current;
    for (const QString& part : QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += QLatin1Char('/') + part;
        if (::mkdir(QFile::encodeName(current).constData(), 0700) != 0 &&
            !(errno == EEXIST && QFileInfo(current).isDir()))
            return false;
    }
    return true;
}

QString networkReason(const QNetworkReply& reply) {
    return QStringLiteral("url_error_%1").arg(int(reply.error()));
}

using Failure = AudioTranscriberError::DownloadFailure;

// What a transfer error means for the user. Errors after the server answered (an HTTP status) are
// told apart by the caller; these are the ones where no usable answer came.
Failure failureOf(QNetworkReply::NetworkError error, int httpStatus) {
    // Qt numbers connection-level errors below 100; above, the server did answer.
    if ((error == QNetworkReply::NoError || int(error) >= 100) && httpStatus != 0 && httpStatus != 200)
        return Failure::serverError;
    switch (error) {
    case QNetworkReply::TooManyRedirectsError:
        return Failure::serverError;
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::InsecureRedirectError:
        return Failure::insecureAddress;
    default:
        return Failure::offline;
    }
}

} // namespace

SpeechModelDownload::SpeechModelDownload(SpeechModelStorage& storage, QNetworkAccessManager& network, QUrl hub,
                                         QString variant, std::optional<ModelFileDescription> file, Progress progress,
                                         Completion completion)
    : m_storage(storage), m_network(network), m_hub(std::move(hub)), m_variant(std::move(variant)),
      m_file(std::move(file)), m_progress(std::move(progress)), m_completion(std::move(completion)) {
    // Start from the event loop so that even an immediate failure reaches the caller after it has
    // stored this object.
    QTimer::singleShot(0, this, &SpeechModelDownload::start);
}

SpeechModelDownload::~SpeechModelDownload() {
    dropReply();
}

void SpeechModelDownload::start() {
    if (m_finished)
        return;
    const auto base = m_storage.modelsBaseFolder();
    if (!base) {
        // Nowhere to put it: reported, but not begun, so neither logged nor traced.
        const auto error = std::make_exception_ptr(AudioTranscriberError::modelUnavailable(Failure::noModelsFolder));
        captureFailure(error, Op::transcriptionModelDownload);
        finish(error);
        return;
    }
    m_base = *base;

    qCInfo(AppLogger::capture(), "Starting Whisper model download for %s", qUtf8Printable(m_variant));
    RemoteDiagnostics::recordBreadcrumb(Op::transcriptionModelDownload,
                                        QStringLiteral("Transcription model download started"),
                                        QStringLiteral("started"));
    m_trace = std::make_unique<AsyncTrace>(QStringLiteral("transcription model download"),
                                           QStringLiteral("ostrel.network.transcription_model_download"));
    m_trace->setData(QStringLiteral("provider"), kProviderTag);
    if (!m_file) {
        failUnavailable(QStringLiteral("No model file is known for Whisper model %1").arg(m_variant),
                        QStringLiteral("unknown_variant"), Failure::unknownModel);
        return;
    }
    const bool secureHub = m_hub.scheme() == QLatin1String("https");
    const bool loopbackHub = m_hub.scheme() == QLatin1String("http") && isLoopbackHost(m_hub.host());
    if (!m_hub.isValid() || (!secureHub && !loopbackHub)) {
        failUnavailable(
            QStringLiteral("Refusing to download Whisper model %1: the model hub address is not HTTPS").arg(m_variant),
            QStringLiteral("insecure_hub"), Failure::insecureAddress);
        return;
    }

    m_folder = SpeechModelStorage::expectedModelFolder(m_base, m_variant);
    if (!makeOwnerOnlyPath(m_folder)) {
        const SpeechModelFileError error(SpeechModelFileError::Code::cannotWrite, m_folder,
                                         QString::fromLocal8Bit(std::strerror(errno)));
        failWith(std::make_exception_ptr(error),
                 QStringLiteral("Could not create the folder for Whisper model %1").arg(m_variant), error.domain());
        return;
    }
    // Hidden, so that folder searches and the model-file test never take it for a model.
    m_staging = std::make_unique<QTemporaryFile>(m_folder + QStringLiteral("/.") + m_file->fileName +
                                                 QStringLiteral(".XXXXXX.part"));
    if (!m_staging->open()) {
        const SpeechModelFileError error(SpeechModelFileError::Code::cannotWrite, m_staging->fileTemplate(),
                                         m_staging->errorString());
        failWith(std::make_exception_ptr(error),
                 QStringLiteral("Could not create the staging file for Whisper model %1").arg(m_variant),
                 error.domain());
        return;
    }

    QNetworkRequest request(SpeechModelDownloader::fileUrl(m_hub, m_file->fileName));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaximumRedirects);
    request.setTransferTimeout(kTransferTimeoutMilliseconds);
    m_reply = m_network.get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &SpeechModelDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::redirected, this, &SpeechModelDownload::onRedirected);
    connect(m_reply, &QNetworkReply::finished, this, &SpeechModelDownload::onFinished);
}

bool SpeechModelDownload::redirectAllowed(const QUrl& target) const {
    if (target.scheme() == QLatin1String("https"))
        return true;
    // Plain HTTP only ever between a loopback hub (the tests' server) and itself.
    return target.scheme() == QLatin1String("http") && m_hub.scheme() == QLatin1String("http") &&
           isLoopbackHost(m_hub.host()) && target.host() == m_hub.host();
}

void SpeechModelDownload::onRedirected(const QUrl& target) {
    if (m_finished || !m_reply)
        return;
    if (!redirectAllowed(target)) {
        failUnavailable(QStringLiteral("Refusing a redirect to a non-HTTPS address while downloading Whisper model %1")
                            .arg(m_variant),
                        QStringLiteral("insecure_redirect"), Failure::insecureAddress);
        return;
    }
    emit m_reply->redirectAllowed();
}

void SpeechModelDownload::onReadyRead() {
    if (m_finished || !m_reply)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray data = m_reply->readAll();
    // Error pages and redirect bodies are not the file.
    if (status != 200 || data.isEmpty())
        return;
    if (m_head.size() < 4) {
        m_head += data.left(4 - m_head.size());
        if (m_head.size() == 4 && std::memcmp(m_head.constData(), SpeechModelStorage::kModelMagic, 4) != 0) {
            failUnavailable(QStringLiteral("Whisper model download completed but expected artifacts were missing for "
                                           "%1 at %2: the file is not a ggml model")
                                .arg(m_variant, m_folder),
                            QStringLiteral("missing_artifacts"), Failure::damagedFile);
            return;
        }
    }
    if (m_staging->write(data) != data.size()) {
        const SpeechModelFileError error(SpeechModelFileError::Code::cannotWrite, m_staging->fileName(),
                                         m_staging->errorString());
        failWith(std::make_exception_ptr(error),
                 QStringLiteral("Could not write Whisper model %1: %2").arg(m_variant, m_staging->errorString()),
                 error.domain());
        return;
    }
    m_hash.addData(data);
    m_received += data.size();
    // Reported per arrival of data rather than through downloadProgress, which Qt throttles and may
    // leave out altogether for a transfer that stalls early.
    const qint64 total = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (total > 0 && m_progress)
        m_progress(double(m_received) / double(total));
}

void SpeechModelDownload::onFinished() {
    if (m_finished || !m_reply)
        return;
    // Bytes that arrived together with the end of the transfer.
    if (m_reply->bytesAvailable() > 0)
        onReadyRead();
    if (m_finished)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_reply->error() != QNetworkReply::NoError || status != 200) {
        // A server that answered is reported by its status; one that did not by the transfer's error.
        const QString reason =
            status != 0 && status != 200 ? QStringLiteral("http_%1").arg(status) : networkReason(*m_reply);
        failUnavailable(QStringLiteral("Whisper model download failed for %1: HTTP %2, %3")
                            .arg(m_variant)
                            .arg(status)
                            .arg(m_reply->error() != QNetworkReply::NoError ? m_reply->errorString()
                                                                            : QStringLiteral("unexpected status")),
                        reason,
                        m_received > 0 && status == 200 ? Failure::interrupted : failureOf(m_reply->error(), status),
                        status);
        return;
    }
    const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
    QString problem;
    if (announced.isValid() && announced.toLongLong() != m_received)
        problem = QStringLiteral("received %1 of %2 bytes").arg(m_received).arg(announced.toLongLong());
    else if (m_head.size() < 4)
        problem = QStringLiteral("the file is not a ggml model");
    else if (QString::fromLatin1(m_hash.result().toHex()) != m_file->sha1.toLower())
        problem = QStringLiteral("the SHA-1 does not match the published one");
    if (!problem.isEmpty()) {
        failUnavailable(
            QStringLiteral("Whisper model download completed but expected artifacts were missing for %1 at %2: %3")
                .arg(m_variant, m_folder, problem),
            QStringLiteral("missing_artifacts"), Failure::damagedFile);
        return;
    }
    succeed();
}

void SpeechModelDownload::succeed() {
    const QString target = m_folder + QLatin1Char('/') + m_file->fileName;
    std::error_code renameError;
    bool written = m_staging->flush() && ::fsync(m_staging->handle()) == 0;
    if (written) {
        // rename(2) replaces an installed file atomically: a reader sees the old model or the new one.
        std::filesystem::rename(QFile::encodeName(m_staging->fileName()).toStdString(),
                                QFile::encodeName(target).toStdString(), renameError);
        written = !renameError;
    }
    if (!written) {
        const QString message = renameError ? QString::fromStdString(renameError.message()) : m_staging->errorString();
        const SpeechModelFileError error(SpeechModelFileError::Code::cannotWrite, target, message);
        failWith(std::make_exception_ptr(error),
                 QStringLiteral("Could not store Whisper model %1: %2").arg(m_variant, message), error.domain());
        return;
    }
    m_staging->setAutoRemove(false);
    m_staging.reset();
    if (const int dir = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    m_storage.markModelDownloaded(m_variant, m_folder);
    qCInfo(AppLogger::capture(), "Finished Whisper model download for %s", qUtf8Printable(m_variant));
    RemoteDiagnostics::recordBreadcrumb(Op::transcriptionModelDownload,
                                        QStringLiteral("Transcription model download finished"),
                                        QStringLiteral("succeeded"));
    finish(nullptr);
}

void SpeechModelDownload::failUnavailable(const QString& logLine, const QString& reason, Failure failure,
                                          int httpStatus) {
    failWith(std::make_exception_ptr(AudioTranscriberError::modelUnavailable(failure, httpStatus)), logLine, reason);
}

void SpeechModelDownload::failWith(std::exception_ptr error, const QString& logLine, const QString& reason) {
    qCCritical(AppLogger::capture(), "%s", qUtf8Printable(logLine));
    reportFailure(error, reason);
    finish(error);
}

void SpeechModelDownload::cancel() {
    if (m_finished)
        return;
    const auto error = std::make_exception_ptr(DownloadCancelledError());
    // A transfer stopped part-way is reported like any other end of it (as "cancelled"); one that
    // never began has nothing to report.
    if (m_trace)
        captureFailure(error, Op::transcriptionModelDownload);
    finish(error);
}

void SpeechModelDownload::dropReply() {
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void SpeechModelDownload::finish(std::exception_ptr error) {
    m_finished = true;
    dropReply();
    m_staging.reset(); // removes the staging file unless it became the model
    if (m_trace)
        m_trace->finish(error ? AsyncTrace::Result::failed : AsyncTrace::Result::succeeded);
    if (auto completion = std::exchange(m_completion, nullptr))
        completion(error);
}

void SpeechModelDownload::reportFailure(std::exception_ptr error, const QString& reason) {
    captureFailure(error, Op::transcriptionModelDownload, reason);
}

} // namespace pastframe
