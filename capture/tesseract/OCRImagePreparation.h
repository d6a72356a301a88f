#pragma once

#include <QImage>

namespace pastframe {

// How a frame is turned into the 8-bit grey image the recogniser reads.
struct OCRImagePreparation {
    // Frames above this many pixels are scaled down to it. Recognition time and Tesseract's
    // memory grow with the area; displays beyond 4K run scaled, so their text stays legible.
    qint64 maxPixels = 3840LL * 2160;
    // Tesseract refuses images with a side above 32767 pixels; a long thin image is capped here.
    int maxSide = 8192;
    // Factor applied to frames whose area leaves room for it; small interface text gains from it.
    double upscale = 1.0;
    // Mostly dark frames (dark themes) are inverted, so the text is dark on light.
    bool invertDarkImages = false;
};

// The grey image to recognise. Normalised coordinates found on it hold for the original frame,
// since only its scale changes. Frames with transparency are composed over white first.
QImage prepareImageForOCR(const QImage& image, const OCRImagePreparation& preparation);

} // namespace pastframe
