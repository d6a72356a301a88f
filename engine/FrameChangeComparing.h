#pragma once

#include "engine/TileLuminanceGrid.h"

#include <QImage>

namespace pastframe {

// The second look at a frame whose signature is within the duplicate tolerance of the last kept
// frame: 64 cells of a whole screen cannot see a new line of text in a small window, a tile grid
// can. Both calls run on the capture thread for every screenshot and must be thread-safe.
class FrameChangeComparing {
public:
    virtual ~FrameChangeComparing() = default;

    // The grid of a screenshot; an empty grid for a null image.
    virtual TileLuminanceGrid describe(const QImage& image) const = 0;
    // Whether `candidate` shows something that `kept` did not: more than a blinking caret, a
    // clock's digit, the pointer or a small spinner. Grids of different image sizes always differ.
    virtual bool showsNewContent(const TileLuminanceGrid& kept, const TileLuminanceGrid& candidate) const = 0;
};

} // namespace pastframe
