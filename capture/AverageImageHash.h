#pragma once

#include <QImage>
#include <cstdint>
#include <optional>

namespace pastframe {

// The frame signature: the image reduced to gridSize x gridSize grey cells; bit k (k < 64) is cell
// k in row-major order from the top-left, set when the cell is at least as bright as the integer
// mean of all cells. Absent for a grid size of 0 or less, a null image, or a grid too large to
// allocate.
std::optional<uint64_t> averageImageHash(const QImage& image, int gridSize);

} // namespace pastframe
