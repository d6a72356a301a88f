#include "capture/tesseract/DarkPanels.h"

#include <algorithm>
#include <cstdint>

namespace pastframe {

namespace {

// The area is looked at in cells of this side, every other pixel of every other row: the share of
// dark pixels a cell shows is what counts, and a text stroke more or less does not change it.
constexpr int kCell = 8;
constexpr int kSampleStep = 2;
// A pixel is dark below this grey level (0-255): a terminal's or a dark bar's background, not the
// mid-grey of a chart or a photo's shadows.
constexpr int kDarkLevel = 80;
// A panel is the box of touching dark cells, of which it holds at least this share: a rectangle with
// lines of light text in it, not the outline of dark strokes.
constexpr double kMinimumFill = 0.75;

bool dark(QRgb pixel) {
    return qGray(pixel) < kDarkLevel;
}

QRgb pixelAt(const QImage& frame, int x, int y) {
    return reinterpret_cast<const QRgb*>(frame.constScanLine(y))[x];
}

bool mostlyDarkColumn(const QImage& frame, int x, int top, int bottom) {
    int count = 0;
    for (int y = top; y <= bottom; ++y)
        count += dark(pixelAt(frame, x, y));
    return 2 * count >= bottom - top + 1;
}

bool mostlyDarkRow(const QImage& frame, int y, int left, int right) {
    const auto* row = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
    int count = 0;
    for (int x = left; x <= right; ++x)
        count += dark(row[x]);
    return 2 * count >= right - left + 1;
}

// The touching dark cells' box, to the pixel: each edge where rows or columns stop being mostly dark,
// looked for within a cell of the box's edge.
QRect refined(const QImage& frame, const QRect& box, const QRect& bounds) {
    const QRect around = box.adjusted(-kCell, -kCell, kCell, kCell).intersected(bounds);
    int left = around.left();
    while (left < box.left() + kCell && !mostlyDarkColumn(frame, left, box.top(), box.bottom()))
        ++left;
    int right = around.right();
    while (right > box.right() - kCell && !mostlyDarkColumn(frame, right, box.top(), box.bottom()))
        --right;
    int top = around.top();
    while (top < box.top() + kCell && !mostlyDarkRow(frame, top, left, right))
        ++top;
    int bottom = around.bottom();
    while (bottom > box.bottom() - kCell && !mostlyDarkRow(frame, bottom, left, right))
        --bottom;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

std::vector<QRect> findDarkPanels(const QImage& frame, const QRegion& area, QSize minimum) {
    const QRect bounds = area.boundingRect().intersected(frame.rect());
    if (bounds.isEmpty())
        return {};
    const int columns = (bounds.width() + kCell - 1) / kCell, rows = (bounds.height() + kCell - 1) / kCell;
    struct Cell {
        int samples = 0;
        int dark = 0;
    };
    std::vector<Cell> cells(size_t(columns) * size_t(rows));
    qint64 samples = 0, greySum = 0;
    for (const QRect& rect : area.intersected(bounds)) {
        // Samples on the frame's even rows and columns, so that the cells of neighbouring rectangles agree.
        const int firstY = rect.top() + (rect.top() & 1), firstX = rect.left() + (rect.left() & 1);
        for (int y = firstY; y <= rect.bottom(); y += kSampleStep) {
            const auto* row = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
            Cell* cellRow = cells.data() + size_t((y - bounds.top()) / kCell) * size_t(columns);
            for (int x = firstX; x <= rect.right(); x += kSampleStep) {
                const int grey = qGray(row[x]);
                Cell& cell = cellRow[(x - bounds.left()) / kCell];
                ++cell.samples;
                cell.dark += grey < kDarkLevel;
                greySum += grey;
                ++samples;
            }
        }
    }
    if (samples == 0 || greySum < samples * 128)
        return {};
    const auto isDark = [&](size_t i) { return 2 * cells[i].dark > cells[i].samples; };
    std::vector<uint8_t> seen(cells.size(), 0);
    std::vector<QRect> panels;
    std::vector<int> stack;
    for (size_t start = 0; start < cells.size(); ++start) {
        if (seen[start] || !isDark(start))
            continue;
        seen[start] = 1;
        stack.assign(1, int(start));
        int minColumn = columns, maxColumn = -1, minRow = rows, maxRow = -1;
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            const int column = at % columns, row = at / columns;
            minColumn = std::min(minColumn, column);
            maxColumn = std::max(maxColumn, column);
            minRow = std::min(minRow, row);
            maxRow = std::max(maxRow, row);
            const int next[4][2] = {{column + 1, row}, {column - 1, row}, {column, row + 1}, {column, row - 1}};
            for (const auto& [c, r] : next) {
                if (c < 0 || c >= columns || r < 0 || r >= rows)
                    continue;
                const size_t i = size_t(r) * size_t(columns) + size_t(c);
                if (!seen[i] && isDark(i)) {
                    seen[i] = 1;
                    stack.push_back(int(i));
                }
            }
        }
        // Rows and columns along the box's edges that are mostly light are dense dark strokes
        // touching the panel (a bold heading under a dark bar), not the panel.
        const auto darkShare = [&](int fromColumn, int toColumn, int fromRow, int toRow) {
            int dark = 0;
            for (int row = fromRow; row <= toRow; ++row)
                for (int column = fromColumn; column <= toColumn; ++column)
                    dark += isDark(size_t(row) * size_t(columns) + size_t(column));
            return double(dark) / double((toColumn - fromColumn + 1) * (toRow - fromRow + 1));
        };
        while (minColumn <= maxColumn && minRow <= maxRow) {
            if (darkShare(minColumn, maxColumn, minRow, minRow) < 0.5)
                ++minRow;
            else if (darkShare(minColumn, maxColumn, maxRow, maxRow) < 0.5)
                --maxRow;
            else if (darkShare(minColumn, minColumn, minRow, maxRow) < 0.5)
                ++minColumn;
            else if (darkShare(maxColumn, maxColumn, minRow, maxRow) < 0.5)
                --maxColumn;
            else
                break;
        }
        const int width = maxColumn - minColumn + 1, height = maxRow - minRow + 1;
        if (width * kCell < minimum.width() || height * kCell < minimum.height() ||
            darkShare(minColumn, maxColumn, minRow, maxRow) < kMinimumFill)
            continue;
        const QRect box =
            QRect(bounds.left() + minColumn * kCell, bounds.top() + minRow * kCell, width * kCell, height * kCell)
                .intersected(bounds);
        const QRect panel = refined(frame, box, bounds);
        if (panel.width() >= minimum.width() && panel.height() >= minimum.height())
            panels.push_back(panel);
    }
    return panels;
}

} // namespace pastframe
