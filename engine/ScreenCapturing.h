#pragma once

#include "engine/CaptureSnapshot.h"

#include <QSet>
#include <QString>

namespace pastframe {

// What a screenshot leaves in or out.
struct ScreenCaptureOptions {
    bool includeCursor = false;
    // Windows of these applications are left out of the image, matched as
    // ApplicationExclusions::ExcludedApplications matches them (by class or instance name,
    // letter case aside).
    QSet<QString> excludedBundleIdentifiers = {};
    // Private browser windows are left out of the image.
    bool excludePrivateBrowsing = false;
};

// Screenshot of the main display with excluded application windows (and, when asked,
// private browser windows) left out of the image. Blocks; the engine calls it off the GUI
// thread. Throws OstrelCaptureError, or another Error from the platform.
class ScreenCapturing {
public:
    virtual ~ScreenCapturing() = default;
    virtual CaptureSnapshot capture(const ScreenCaptureOptions& options, const CaptureContext& context) = 0;
};

} // namespace pastframe
