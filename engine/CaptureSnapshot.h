#pragma once

#include "engine/CaptureContext.h"
#include "engine/ScreenLayout.h"
#include "engine/base/Date.h"

#include <QImage>
#include <cstdint>

namespace pastframe {

// One screenshot of the main display with the context it was taken for.
struct CaptureSnapshot {
    QImage image;
    Date capturedAt;
    uint32_t displayID = 0;
    CaptureContext context;
    ScreenLayout layout;
    // Much of the window in front still showed the pixels of the window that was there before it
    // came to the front (it had not drawn itself yet): the picture is not that window's.
    bool frontWindowNotYetDrawn = false;
};

} // namespace pastframe
