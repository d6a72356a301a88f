#pragma once

#include <QImage>
#include <QRegion>

namespace pastframe {

// How a frame is turned into the 8-bit grey image the recogniser reads.
struct OCRImagePreparation {
    // Frames above this many pixels are scaled down to it. Recognition time and Tesseract's
    // memory grow with the area; displays beyond 4K run scaled, so their text stays legible.
    qint64 maxPixels = 3840LL * 2160;
    // Tesseract refuses images with a side above 32767 pixels; a long thin image is capped here.
    int maxSide = 8192;
    // Factor applied to frames whose area leaves room for it. 1.5 reads 10 px text almost without
    // errors (about 1% of characters wrong otherwise) but costs 60-100% more time per frame, which
    // pushes a dense 1080p frame past the 2 s capture interval; so it stays off.
    double upscale = 1.0;
    // Mostly dark frames (dark themes) are inverted, so the text is dark on light. The error rate
    // stays the same, but Tesseract no longer reads each light-on-dark line twice (once inverted
    // after a poor first pass): dark frames take about a third less time.
    bool invertDarkImages = true;
};

// The grey image to recognise. Normalised coordinates found on it hold for the original frame,
// since only its scale changes. Frames with transparency are composed over white first.
QImage prepareImageForOCR(const QImage& image, const OCRImagePreparation& preparation);

// The grey picture of `bounds` of a frame, in which every pixel outside `area` takes the grey most
// common inside it, so that a covering window's edge reads neither as text nor as a column rule.
QImage greyPieceForOCR(const QImage& frame, const QRect& bounds, const QRegion& area);

// Whether most sampled pixels of a grey image are darker than mid-grey.
bool isMostlyDark(const QImage& grey);
// The same, of the pixels within `area` (in the image's coordinates) only.
bool isMostlyDark(const QImage& grey, const QRegion& area);

// The grey levels of a picture's darkest ink and of its paper: the 0.5th and the 99.5th percentile.
struct GreyLevels {
    int ink = 0;
    int paper = 255;
    friend bool operator==(const GreyLevels&, const GreyLevels&) = default;
};
GreyLevels greyLevels(const QImage& grey);
// Spreads `levels` over the whole range (ink to black, paper to white), when they are closer than
// `closerThan`; a picture with full contrast is left as it is.
void stretchContrast(QImage& grey, GreyLevels levels, int closerThan);

// The factor a grey image is scaled by, given the factor wanted, within the preparation's limits.
double scaleForOCR(QSize size, double wanted, const OCRImagePreparation& preparation);

} // namespace pastframe
