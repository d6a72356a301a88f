#include "capture/tesseract/OCRReadingPlan.h"

#include "capture/tesseract/DarkPanels.h"

namespace pastframe {

namespace {

// Below this a piece cannot hold a legible line; reading it costs Tesseract's per-picture set-up.
constexpr int kMinimumWidth = 16;
constexpr int kMinimumHeight = 8;
// A dark panel smaller than this (a button, a selected word) is read with what is around it.
constexpr QSize kMinimumPanel{48, 24};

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

std::vector<OCRPiece> withDarkPanelsApart(const QImage& frame, std::vector<OCRPiece> pieces) {
    const QImage rgb = frame.format() == QImage::Format_RGB32 || frame.format() == QImage::Format_ARGB32
                           ? frame
                           : frame.convertToFormat(QImage::Format_RGB32);
    std::vector<OCRPiece> result;
    for (OCRPiece& piece : pieces) {
        std::vector<OCRPiece> panels;
        for (const QRect& found : findDarkPanels(rgb, piece.area, kMinimumPanel)) {
            const QRegion area = piece.area.intersected(found);
            if (!holdsText(area))
                continue;
            piece.area -= area;
            panels.push_back({area.boundingRect(), area, piece.bundleIdentifier, piece.window});
        }
        if (holdsText(piece.area)) {
            piece.bounds = piece.area.boundingRect();
            result.push_back(std::move(piece));
        }
        std::move(panels.begin(), panels.end(), std::back_inserter(result));
    }
    return result;
}

} // namespace pastframe
