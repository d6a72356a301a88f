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
};

} // namespace pastframe
