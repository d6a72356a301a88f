#pragma once

#include "engine/OCRResult.h"

#include <QImage>

namespace pastframe {

// Text recognition on one frame. Blocks (0.4-3 s on a full frame); call it off the GUI thread.
// Throws an Error when the recogniser fails.
class OCRRecognizing {
public:
    virtual ~OCRRecognizing() = default;
    virtual OCRResult recognize(const QImage& image) = 0;
};

} // namespace pastframe
