#pragma once

#include "engine/base/Error.h"

namespace pastframe {

// The errors of system-audio and microphone capture. The first four cases are the ones every
// caller knows; the others say why a PulseAudio capture could not start or ended by itself.
class AudioCaptureError : public Error {
public:
    enum class Code {
        audioEngineFailed,
        alreadyRunning,
        noShareableContent,
        microphoneUnavailable,
        startInProgress,
        audioServerUnavailable,
        systemAudioFailed,
        converterUnavailable,
        streamEnded,
    };

    explicit AudioCaptureError(Code code, QString message = {}) : m_code(code), m_message(std::move(message)) {}

    Code errorCode() const { return m_code; }
    // The platform's message carried by the cases that have one; empty otherwise.
    const QString& message() const { return m_message; }

    QString domain() const override { return QStringLiteral("Pastframe.AudioCaptureError"); }
    int code() const override { return static_cast<int>(m_code); }
    QString description() const override;

    friend bool operator==(const AudioCaptureError& a, const AudioCaptureError& b) {
        return a.m_code == b.m_code && a.m_message == b.m_message;
    }

private:
    Code m_code;
    QString m_message;
};

} // namespace pastframe
