#include "capture/tesseract/OCRReadingPlan.h"

namespace pastframe {

namespace {

// Below this a piece cannot hold a legible line; reading it costs Tesseract's per-picture set-up.
constexpr int kMinimumWidth = 16;
constexpr int kMinimumHeight = 8;

bool holdsText(const QRegion& area) {
    const QRect box = area.boundingRect();
    return box.width() >= kMinimumWidth && box.height() >= kMinimumHeight;
}

} // namespace

std::vector<OCRPiece> planScreenReading(QSize imageSize, const ScreenLayout& layout, WindowReading reading) {
    const QRect image(QPoint(0, 0), imageSize);
    std::vector<OCRPiece> pieces;
    QRegion rest = QRegion(image).subtracted(layout.masked);
    if (reading == WindowReading::apart) {
        for (const ScreenWindow& window : layout.windows) {
            const QRegion area = window.visible.intersected(rest);
            rest -= area;
            if (holdsText(area))
                pieces.push_back({area.boundingRect(), area, window.bundleIdentifier, window.rect});
        }
    }
    if (holdsText(rest))
        pieces.push_back({rest.boundingRect(), rest, std::nullopt, image});
    return pieces;
}

} // namespace pastframe
