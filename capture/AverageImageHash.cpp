#include "capture/AverageImageHash.h"

#include <vector>

namespace pastframe {

namespace {

// Largest grid whose cell buffer we agree to allocate (4 MiB of grey cells).
constexpr int64_t kMaxGridCells = int64_t(4) << 20;

// The source lines that one cell covers along an axis of `size` pixels. When the image is at least
// as large as the grid, each cell averages its whole band (every pixel counts once); when it is
// smaller, each cell takes the nearest line, as a stretch would.
struct Band {
    int begin;
    int end;
};

Band bandFor(int cell, int gridSize, int size) {
    if (size >= gridSize) {
        const int begin = int(int64_t(cell) * size / gridSize);
        const int end = int(int64_t(cell + 1) * size / gridSize);
        return {begin, end};
    }
    const int line = int((int64_t(2 * cell + 1) * size) / (2 * int64_t(gridSize)));
    return {line, line + 1};
}

} // namespace

std::optional<uint64_t> averageImageHash(const QImage& image, int gridSize) {
    if (gridSize <= 0 || image.isNull() || image.width() < 1 || image.height() < 1)
        return std::nullopt;
    const int64_t cellCount = int64_t(gridSize) * gridSize;
    if (cellCount > kMaxGridCells)
        return std::nullopt;

    // Drawing into an opaque grey buffer composites over black: premultiplied colour is what counts.
    QImage source = image;
    if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32_Premultiplied)
        source = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    std::vector<uint8_t> cells(size_t(cellCount), 0);
    std::vector<Band> columns(static_cast<size_t>(gridSize));
    for (int c = 0; c < gridSize; ++c)
        columns[size_t(c)] = bandFor(c, gridSize, source.width());

    std::vector<uint64_t> rowSums(static_cast<size_t>(gridSize));
    for (int r = 0; r < gridSize; ++r) {
        const Band rows = bandFor(r, gridSize, source.height());
        std::fill(rowSums.begin(), rowSums.end(), 0);
        for (int y = rows.begin; y < rows.end; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
            for (int c = 0; c < gridSize; ++c) {
                uint64_t sum = 0;
                for (int x = columns[size_t(c)].begin; x < columns[size_t(c)].end; ++x)
                    sum += uint64_t(qGray(line[x]));
                rowSums[size_t(c)] += sum;
            }
        }
        for (int c = 0; c < gridSize; ++c) {
            const uint64_t count =
                uint64_t(rows.end - rows.begin) * uint64_t(columns[size_t(c)].end - columns[size_t(c)].begin);
            cells[size_t(r) * size_t(gridSize) + size_t(c)] =
                count == 0 ? 0 : uint8_t((rowSums[size_t(c)] + count / 2) / count);
        }
    }

    uint64_t total = 0;
    for (uint8_t cell : cells)
        total += cell;
    const uint64_t mean = total / uint64_t(cellCount);

    uint64_t value = 0;
    const size_t used = std::min<size_t>(cells.size(), 64);
    for (size_t i = 0; i < used; ++i)
        if (cells[i] >= mean)
            value |= uint64_t(1) << i;
    return value;
}

} // namespace pastframe
