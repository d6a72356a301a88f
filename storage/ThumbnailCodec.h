#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace pastframe::ThumbnailCodec {

// Thumbnails and video frames are JPEGs whose longer side is at most this many pixels.
inline constexpr int kLargestSide = 1440;
inline constexpr int kThumbnailQuality = 72;
inline constexpr int kVideoFrameQuality = 58;

// The size an image of `size` is drawn at: scaled down (never up) so that its longer side is at
// most `largest`, each side rounded down and at least 1 pixel.
QSize targetSize(QSize size, int largest);

// The image redrawn at its target size and written as JPEG of the given quality (0-100). An
// empty result means the image could not be encoded.
QByteArray encodeJPEG(const QImage& image, int largest, int quality);

} // namespace pastframe::ThumbnailCodec
