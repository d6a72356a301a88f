#pragma once

#include "engine/OstrelCaptureError.h"
#include "engine/base/Error.h"

namespace pastframe::x11 {

// Failures of the X server while taking a screenshot.
class X11CaptureError : public Error {
public:
    enum class Code { connectionLost, grabFailed, unsupportedPixelFormat };

    explicit X11CaptureError(Code code) : m_code(code) {}
    Code errorCode() const { return m_code; }
    QString domain() const override { return QStringLiteral("Pastframe.X11CaptureError"); }
    int code() const override { return static_cast<int>(m_code); }
    QString description() const override {
        switch (m_code) {
        case Code::connectionLost:
            return QStringLiteral("The connection to the X server was lost.");
        case Code::grabFailed:
            return QStringLiteral("The X server did not return the screen image.");
        case Code::unsupportedPixelFormat:
            return QStringLiteral("The X server's pixel format is not supported (a 24- or 32-bit true-colour "
                                  "screen is required).");
        }
        return {};
    }

private:
    Code m_code;
};

// A capture error of the engine's kinds whose text says what X11 lacks: the engine reacts to the
// case (a missing permission stops capture), the user reads that an X11 session is required.
class X11UnavailableError final : public OstrelCaptureError {
public:
    X11UnavailableError(Code code, QString reason) : OstrelCaptureError(code), m_reason(std::move(reason)) {}
    QString description() const override {
        if (errorCode() == Code::noShareableDisplay)
            return QStringLiteral("The X server reported no connected display to capture.");
        return QStringLiteral("Screen capture needs an X11 session: ") + m_reason + QStringLiteral(".");
    }
    std::optional<QString> recoverySuggestion() const override {
        if (errorCode() == Code::noShareableDisplay)
            return QStringLiteral("Connect a display or enable an output with xrandr.");
        return QStringLiteral("Log in to an X11 (Xorg) session; Wayland sessions cannot be recorded.");
    }
    const QString& reason() const { return m_reason; }

private:
    QString m_reason;
};

} // namespace pastframe::x11
