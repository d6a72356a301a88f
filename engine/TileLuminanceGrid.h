#pragma once

#include <cstdint>
#include <vector>

namespace pastframe {

// A frame reduced to the mean grey level (0-255) of each square tile, row-major from the
// top-left. The last column and row cover what is left of the image, so they may be narrower.
// Fine enough to see a line of text that the 8x8 frame signature averages away.
struct TileLuminanceGrid {
    int imageWidth = 0;
    int imageHeight = 0;
    int tileSize = 0;
    int columns = 0;
    int rows = 0;
    std::vector<uint8_t> means;

    friend bool operator==(const TileLuminanceGrid&, const TileLuminanceGrid&) = default;
};

} // namespace pastframe
