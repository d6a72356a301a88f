#pragma once

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <vector>

namespace pastframe {

// Dark rectangles within a light area of a frame, at least `minimum` in size: a terminal pane, a
// dark bar, a code block in a light window. Most of a panel's pixels are dark and most of those
// around it are not; its edges are found to the pixel. None when the area is mostly dark itself
// (a dark theme's window is inverted whole). `frame` is Format_RGB32 or Format_ARGB32.
std::vector<QRect> findDarkPanels(const QImage& frame, const QRegion& area, QSize minimum);

} // namespace pastframe
