#pragma once

#include "engine/CaptureContext.h"

namespace pastframe {

// The frontmost application and window. Never fails: the empty context when nothing is known.
class WindowContextTracking {
public:
    virtual ~WindowContextTracking() = default;
    virtual CaptureContext currentContext() = 0;
};

} // namespace pastframe
