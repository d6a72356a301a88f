#include "capture/TileLuminanceComparison.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace pastframe {

namespace {

// One tile's channel sums. Red and blue share a word (blue in the low 16 bits, red in the high
// 16), green sits at bits 8-23 of its own: 256 pixels of 255 fit each lane without a carry, which
// is why the tile is 16x16 and the masks replace per-pixel arithmetic. That keeps the grid of a
// 1920x1080 screenshot well under a millisecond.
static_assert(TileLuminanceComparison::kTileSize * TileLuminanceComparison::kTileSize * 255 <= 0xFFFF);

struct TileSums {
    uint32_t redBlue = 0;
    uint32_t green = 0;
};

uint8_t meanGrey(const TileSums& sums, uint32_t pixels) {
    const uint64_t red = sums.redBlue >> 16;
    const uint64_t blue = sums.redBlue & 0xFFFF;
    const uint64_t green = sums.green >> 8;
    // qGray's weights, applied to the sums: the grey of the tile's mean colour.
    const uint64_t weighted = red * 11 + green * 16 + blue * 5;
    const uint64_t scale = uint64_t(pixels) * 32;
    return uint8_t((weighted + scale / 2) / scale);
}

// Union-find over the few changed tiles of a near-duplicate.
int root(std::vector<int>& parent, int i) {
    while (parent[size_t(i)] != i) {
        parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        i = parent[size_t(i)];
    }
    return i;
}

} // namespace

TileLuminanceGrid TileLuminanceComparison::describe(const QImage& image) const {
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        return {};
    // As for the signature, premultiplied colour is what counts: transparency reads as black.
    QImage source = image;
    if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32_Premultiplied)
        source = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    TileLuminanceGrid grid;
    grid.imageWidth = source.width();
    grid.imageHeight = source.height();
    grid.tileSize = kTileSize;
    grid.columns = (grid.imageWidth + kTileSize - 1) / kTileSize;
    grid.rows = (grid.imageHeight + kTileSize - 1) / kTileSize;
    grid.means.resize(size_t(grid.columns) * size_t(grid.rows));

    const int fullColumns = grid.imageWidth / kTileSize;
    const int lastWidth = grid.imageWidth - fullColumns * kTileSize;
    std::vector<TileSums> sums(size_t(grid.columns));
    for (int row = 0; row < grid.rows; ++row) {
        std::fill(sums.begin(), sums.end(), TileSums{});
        const int top = row * kTileSize;
        const int bottom = std::min(top + kTileSize, grid.imageHeight);
        for (int y = top; y < bottom; ++y) {
            const auto* pixel = reinterpret_cast<const uint32_t*>(source.constScanLine(y));
            for (int column = 0; column < fullColumns; ++column, pixel += kTileSize) {
                uint32_t redBlue = 0, green = 0;
                for (int x = 0; x < kTileSize; ++x) {
                    redBlue += pixel[x] & 0x00FF00FFu;
                    green += pixel[x] & 0x0000FF00u;
                }
                sums[size_t(column)].redBlue += redBlue;
                sums[size_t(column)].green += green;
            }
            for (int x = 0; x < lastWidth; ++x) {
                sums[size_t(fullColumns)].redBlue += pixel[x] & 0x00FF00FFu;
                sums[size_t(fullColumns)].green += pixel[x] & 0x0000FF00u;
            }
        }
        const uint32_t height = uint32_t(bottom - top);
        for (int column = 0; column < grid.columns; ++column) {
            const uint32_t width = column < fullColumns ? uint32_t(kTileSize) : uint32_t(lastWidth);
            grid.means[size_t(row) * size_t(grid.columns) + size_t(column)] =
                meanGrey(sums[size_t(column)], width * height);
        }
    }
    return grid;
}

bool TileLuminanceComparison::showsNewContent(const TileLuminanceGrid& kept, const TileLuminanceGrid& candidate) const {
    if (kept.imageWidth != candidate.imageWidth || kept.imageHeight != candidate.imageHeight ||
        kept.tileSize != candidate.tileSize || kept.columns != candidate.columns || kept.rows != candidate.rows ||
        kept.means.size() != candidate.means.size())
        return true;

    std::vector<int> changed;
    for (size_t i = 0; i < kept.means.size(); ++i) {
        if (std::abs(int(kept.means[i]) - int(candidate.means[i])) < m_thresholds.tileChange)
            continue;
        changed.push_back(int(i));
        if (int(changed.size()) >= m_thresholds.changedTiles)
            return true;
    }

    const auto columnOf = [&](int index) { return index % kept.columns; };
    const auto rowOf = [&](int index) { return index / kept.columns; };
    std::vector<int> parent(changed.size());
    std::iota(parent.begin(), parent.end(), 0);
    for (size_t a = 0; a < changed.size(); ++a) {
        for (size_t b = a + 1; b < changed.size(); ++b) {
            if (std::abs(columnOf(changed[a]) - columnOf(changed[b])) <= m_thresholds.groupReach &&
                std::abs(rowOf(changed[a]) - rowOf(changed[b])) <= m_thresholds.groupReach)
                parent[size_t(root(parent, int(a)))] = root(parent, int(b));
        }
    }

    struct Extent {
        int left = std::numeric_limits<int>::max(), right = -1, top = std::numeric_limits<int>::max(), bottom = -1;
    };
    std::vector<Extent> extents(changed.size());
    for (size_t i = 0; i < changed.size(); ++i) {
        Extent& extent = extents[size_t(root(parent, int(i)))];
        extent.left = std::min(extent.left, columnOf(changed[i]));
        extent.right = std::max(extent.right, columnOf(changed[i]));
        extent.top = std::min(extent.top, rowOf(changed[i]));
        extent.bottom = std::max(extent.bottom, rowOf(changed[i]));
    }
    return std::any_of(extents.begin(), extents.end(), [&](const Extent& extent) {
        return extent.right >= 0 && (extent.right - extent.left + 1 >= m_thresholds.groupExtent ||
                                     extent.bottom - extent.top + 1 >= m_thresholds.groupExtent);
    });
}

} // namespace pastframe
