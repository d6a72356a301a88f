#pragma once

#include "capture/tesseract/OCRImagePreparation.h"
#include "capture/tesseract/OCRReadingPlan.h"
#include "capture/tesseract/TableRowOrder.h"

#include <QImage>
#include <QRect>
#include <QRegion>

#include <optional>
#include <vector>

namespace pastframe {

// How a piece was turned into the picture Tesseract read. A part of it read again later is
// prepared the same way, so that it reads as it would within the whole piece.
struct PiecePreparation {
    bool inverted = false;
    GreyLevels levels;
    double scale = 1.0;

    friend bool operator==(const PiecePreparation&, const PiecePreparation&) = default;
};

// What one piece of a frame gave: its lines in frame pixels, in reading order.
struct PieceReading {
    OCRPiece piece;
    PiecePreparation preparation;
    std::vector<RecognizedLine> lines;
};

// A frame as it was read: the picture (Format_RGB32) and each piece's lines.
struct FrameReading {
    QImage image;
    std::vector<PieceReading> pieces;
};

// A line of the frame before that still shows, unchanged, on the new frame: its rectangle is where
// it shows now; `index` is its place in the reading order of the piece before.
struct CarriedLine {
    RecognizedLine line;
    int index = 0;
};

// What must be read again of one piece of a new frame, measured against the frame read before.
struct PieceChanges {
    OCRPiece piece;
    // The piece of the frame before that this one continues (the same window, perhaps moved);
    // none when there is no such piece or too much of it changed: the piece is read whole.
    std::optional<size_t> before;
    PiecePreparation preparation;
    // The lines of the piece before whose pixels, with a margin around them, are the same on the
    // new frame, at the same place in the window or moved by the window's scroll.
    std::vector<CarriedLine> carried;
    // Where the frame shows something the piece before did not: changed or newly uncovered pixels,
    // grown to the whole lines that stood there. A line read there replaces what was.
    QRegion changed;
    // The rectangles read again: the changed area with room around it for whole lines and their
    // context, within the piece's bounds. They may cross; a line read in two counts once.
    std::vector<QRect> bands;
    // The vertical scroll found in the window (pixels the content moved up), 0 when none.
    int scrolled = 0;

    bool readWhole() const { return !before.has_value(); }
};

// Compares a new frame, cut into `pieces`, with the frame read before. Windows are matched by
// application and size, so a moved window is recognised; a window whose content scrolled is
// recognised by its rows reappearing higher or lower. Pixels must be equal to count as unchanged.
std::vector<PieceChanges> findPieceChanges(const FrameReading& before, const QImage& image,
                                           const std::vector<OCRPiece>& pieces);

// A piece's lines on the new frame: the carried lines, and those read in the bands that reach into
// the changed area without lying mostly on a carried line, in the reading order of the piece
// before (each read line after the carried lines above it). A line read a word or more past the
// carried lines it lies on is the fuller reading of them and takes their place. `readByBand` holds
// each band's lines.
std::vector<RecognizedLine> mergeCarriedAndRead(const PieceChanges& changes,
                                                std::vector<std::vector<RecognizedLine>> readByBand);

} // namespace pastframe
