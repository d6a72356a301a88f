#pragma once

#include "engine/base/Error.h"

namespace pastframe {

// The transcriber's errors. `modelUnavailable` is also what a failed model download ends in; it
// then says why, so that the user is told what to do.
class AudioTranscriberError : public Error {
public:
    enum class Code { modelLoadFailed, transcriptionFailed, modelUnavailable };
    enum class DownloadFailure {
        unspecified,
        offline,         // the server could not be reached
        serverError,     // it answered with an error status
        interrupted,     // the transfer broke off part-way
        damagedFile,     // incomplete, not a model, or a checksum that differs from the published one
        insecureAddress, // the hub or a redirect is not HTTPS
        unknownModel,    // no file is known for the model
        noModelsFolder,  // there is nowhere to put it
    };

    static AudioTranscriberError modelLoadFailed(QString message) {
        return AudioTranscriberError(Code::modelLoadFailed, std::move(message));
    }
    static AudioTranscriberError transcriptionFailed(QString message) {
        return AudioTranscriberError(Code::transcriptionFailed, std::move(message));
    }
    static AudioTranscriberError modelUnavailable(DownloadFailure failure = DownloadFailure::unspecified,
                                                  int httpStatus = 0) {
        AudioTranscriberError error(Code::modelUnavailable, {});
        error.m_failure = failure;
        error.m_httpStatus = httpStatus;
        return error;
    }

    Code errorCode() const { return m_code; }
    DownloadFailure downloadFailure() const { return m_failure; }
    const QString& message() const { return m_message; }
    QString domain() const override { return QStringLiteral("Pastframe.AudioTranscriberError"); }
    int code() const override { return static_cast<int>(m_code); }
    QString description() const override;

private:
    AudioTranscriberError(Code code, QString message) : m_code(code), m_message(std::move(message)) {}

    Code m_code;
    QString m_message;
    DownloadFailure m_failure = DownloadFailure::unspecified;
    int m_httpStatus = 0;
};

} // namespace pastframe
