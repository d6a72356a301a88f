#include "engine/OstrelCaptureError.h"

#include "engine/AppInfo.h"

namespace pastframe {

QString OstrelCaptureError::description() const {
    switch (m_code) {
    case Code::screenRecordingPermissionRequired:
        return QStringLiteral("Screen Recording permission is required before ") + AppInfo::displayName() +
               QStringLiteral(" can capture your display.");
    case Code::noShareableDisplay:
        return QStringLiteral("ScreenCaptureKit did not return a display to capture.");
    case Code::emptyDisplayImage:
        return QStringLiteral("The main display did not return an image.");
    case Code::fingerprintFailed:
        return QStringLiteral("The captured frame could not be fingerprinted.");
    }
    return {};
}

std::optional<QString> OstrelCaptureError::recoverySuggestion() const {
    if (m_code != Code::screenRecordingPermissionRequired)
        return std::nullopt;
    return QStringLiteral("Open System Settings and enable ") + AppInfo::displayName() +
           QStringLiteral(" in Screen & System Audio Recording. Capture starts automatically once it\u2019s on.");
}

} // namespace pastframe
