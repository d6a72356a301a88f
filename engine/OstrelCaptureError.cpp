#include "engine/OstrelCaptureError.h"

#include "engine/base/AppInfo.h"

namespace pastframe {

QString OstrelCaptureError::description() const {
    switch (m_code) {
    case Code::screenRecordingPermissionRequired:
        return QStringLiteral("Screen Recording permission is required before ") + AppInfo::displayName() +
               QStringLiteral(" can capture your display.");
    case Code::noShareableDisplay:
        return QStringLiteral("The X server did not return a display to capture.");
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
    // Screen access on Linux is the session's, not a setting: an X11 session gives it.
    return QStringLiteral("Log in to an X11 (Xorg) session: a Wayland session does not let ") + AppInfo::displayName() +
           QStringLiteral(" read the screen. Capture starts automatically once it can.");
}

} // namespace pastframe
