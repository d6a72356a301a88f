#pragma once

#include "engine/OCRResult.h"
#include "engine/ScreenLayout.h"

#include <QImage>

namespace pastframe {

// Text recognition on one frame. Blocks (0.4-3 s on a full frame); call it off the GUI thread.
// Throws an Error when the recogniser fails. A recogniser may keep the frame it read last and read
// the next one only where it changed (OCRResult::extent says how much it read); the result holds
// the whole frame's lines either way.
class OCRRecognizing {
public:
    virtual ~OCRRecognizing() = default;
    // Regions stay normalised to the whole image whichever way the windows are read. Pixels in
    // `layout.masked` are never read.
    virtual OCRResult recognize(const QImage& image, const ScreenLayout& layout) = 0;
    OCRResult recognize(const QImage& image) { return recognize(image, ScreenLayout{}); }
};

} // namespace pastframe
