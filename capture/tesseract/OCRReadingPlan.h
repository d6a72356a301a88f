#pragma once

#include "engine/ScreenLayout.h"

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <optional>
#include <vector>

namespace pastframe {

// One picture the recogniser reads: the bounding box of an area of the frame. Pixels of the box
// outside `area` belong to something else (a covering window, a masked one) and are blanked.
struct OCRPiece {
    QRect bounds;
    QRegion area;
    std::optional<QString> bundleIdentifier; // the window's, absent for the rest of the screen
    // The window's rectangle (decorations included), the image's for the rest of the screen: where
    // a moved window's pieces are matched up.
    QRect window;

    friend bool operator==(const OCRPiece&, const OCRPiece&) = default;
};

enum class WindowReading { apart, wholeFrame };

// The pieces of a frame, frontmost window first, then the rest of the screen. Masked pixels are in
// no piece; areas too small to hold a line of text are dropped.
std::vector<OCRPiece> planScreenReading(QSize imageSize, const ScreenLayout& layout, WindowReading reading);

// The pieces with each dark panel of a light piece (a terminal pane, a dark bar) taken out as a
// piece of its own.
std::vector<OCRPiece> withDarkPanelsApart(const QImage& frame, std::vector<OCRPiece> pieces);

} // namespace pastframe
