#pragma once

#include "engine/CaptureSnapshot.h"

#include <QSet>
#include <QString>

namespace pastframe {

// Screenshot of the main display with excluded application windows (and, when asked,
// private browser windows) left out of the image. Blocks; the engine calls it off the GUI
// thread. Throws OstrelCaptureError, or another Error from the platform.
class ScreenCapturing {
public:
    virtual ~ScreenCapturing() = default;
    virtual CaptureSnapshot capture(bool includeCursor, const QSet<QString>& excludedBundleIdentifiers,
                                    bool excludePrivateBrowsing, const CaptureContext& context) = 0;
};

} // namespace pastframe
