#pragma once

#include "engine/base/Error.h"

namespace pastframe {

// The errors of a screen capture, with their user-facing messages.
class OstrelCaptureError : public Error {
public:
    enum class Code { screenRecordingPermissionRequired, noShareableDisplay, emptyDisplayImage, fingerprintFailed };

    explicit OstrelCaptureError(Code code) : m_code(code) {}

    Code errorCode() const { return m_code; }
    QString domain() const override { return QStringLiteral("Pastframe.OstrelCaptureError"); }
    int code() const override { return static_cast<int>(m_code); }
    QString description() const override;
    std::optional<QString> recoverySuggestion() const override;

    friend bool operator==(const OstrelCaptureError& a, const OstrelCaptureError& b) { return a.m_code == b.m_code; }

private:
    Code m_code;
};

} // namespace pastframe
