#include "capture/tesseract/TableRowOrder.h"

#include <algorithm>
#include <map>
#include <numeric>

namespace pastframe {

namespace {

// Lines of one row share a baseline up to rounding and differing glyph heights; lines of text that
// merely happen to sit beside each other are rarely this close for most of a column.
bool sameRow(const QRect& a, const QRect& b) {
    const double tolerance = 0.3 * std::min(a.height(), b.height());
    return std::abs(a.center().y() - b.center().y()) <= tolerance;
}

struct Block {
    std::vector<size_t> lines;
    QRect box;
};

bool lineUp(const Block& a, const Block& b, const std::vector<RecognizedLine>& lines) {
    // Columns stand side by side and share their vertical extent.
    if (a.box.left() < b.box.right() && b.box.left() < a.box.right())
        return false;
    if (a.box.top() > b.box.bottom() || b.box.top() > a.box.bottom())
        return false;
    const Block& fewer = a.lines.size() <= b.lines.size() ? a : b;
    const Block& more = &fewer == &a ? b : a;
    if (fewer.lines.size() < 3)
        return false;
    size_t matched = 0;
    for (size_t i : fewer.lines)
        if (std::any_of(more.lines.begin(), more.lines.end(),
                        [&](size_t k) { return sameRow(lines[i].rect, lines[k].rect); }))
            ++matched;
    return matched * 5 >= fewer.lines.size() * 4;
}

class Clusters {
public:
    explicit Clusters(size_t count) : m_parent(count) { std::iota(m_parent.begin(), m_parent.end(), size_t(0)); }
    size_t find(size_t i) { return m_parent[i] == i ? i : m_parent[i] = find(m_parent[i]); }
    void join(size_t a, size_t b) { m_parent[find(a)] = find(b); }

private:
    std::vector<size_t> m_parent;
};

std::vector<RecognizedLine> asRows(std::vector<RecognizedLine> cells) {
    std::stable_sort(cells.begin(), cells.end(), [](const RecognizedLine& a, const RecognizedLine& b) {
        return a.rect.center().y() < b.rect.center().y();
    });
    std::vector<RecognizedLine> ordered;
    size_t rowStart = 0;
    for (size_t i = 1; i <= cells.size(); ++i) {
        if (i < cells.size() && sameRow(cells[rowStart].rect, cells[i].rect))
            continue;
        std::stable_sort(
            cells.begin() + long(rowStart), cells.begin() + long(i),
            [](const RecognizedLine& a, const RecognizedLine& b) { return a.rect.left() < b.rect.left(); });
        for (size_t k = rowStart; k < i; ++k)
            ordered.push_back(std::move(cells[k]));
        rowStart = i;
    }
    return ordered;
}

} // namespace

std::vector<RecognizedLine> keepTableRows(std::vector<RecognizedLine> lines) {
    std::vector<Block> blocks;
    std::map<int, size_t> blockIndex;
    for (size_t i = 0; i < lines.size(); ++i) {
        auto [it, added] = blockIndex.try_emplace(lines[i].block, blocks.size());
        if (added)
            blocks.emplace_back();
        Block& block = blocks[it->second];
        block.lines.push_back(i);
        block.box |= lines[i].rect;
    }
    Clusters clusters(blocks.size());
    bool anyGrid = false;
    for (size_t a = 0; a < blocks.size(); ++a)
        for (size_t b = a + 1; b < blocks.size(); ++b)
            if (lineUp(blocks[a], blocks[b], lines)) {
                clusters.join(a, b);
                anyGrid = true;
            }
    if (!anyGrid)
        return lines;
    // Tesseract sometimes splits a column, leaving a cell or two in a block of their own: such a
    // block joins a grid when each of its lines lines up with a row of it.
    std::map<size_t, QRect> gridBoxes;
    std::map<size_t, size_t> gridSizes;
    for (size_t b = 0; b < blocks.size(); ++b) {
        gridBoxes[clusters.find(b)] |= blocks[b].box;
        ++gridSizes[clusters.find(b)];
    }
    for (size_t small = 0; small < blocks.size(); ++small) {
        if (blocks[small].lines.size() >= 3 || gridSizes[clusters.find(small)] > 1)
            continue;
        for (size_t member = 0; member < blocks.size(); ++member) {
            const size_t grid = clusters.find(member);
            if (grid == clusters.find(small) || gridSizes[grid] < 2 || !gridBoxes[grid].intersects(blocks[small].box))
                continue;
            const bool alongRows = std::all_of(blocks[small].lines.begin(), blocks[small].lines.end(), [&](size_t i) {
                return std::any_of(blocks[member].lines.begin(), blocks[member].lines.end(),
                                   [&](size_t k) { return sameRow(lines[i].rect, lines[k].rect); });
            });
            if (alongRows) {
                clusters.join(small, member);
                break;
            }
        }
    }

    std::vector<RecognizedLine> ordered;
    std::vector<bool> emitted(blocks.size(), false);
    for (size_t b = 0; b < blocks.size(); ++b) {
        if (emitted[b])
            continue;
        std::vector<RecognizedLine> cells;
        for (size_t other = b; other < blocks.size(); ++other) {
            if (clusters.find(other) != clusters.find(b))
                continue;
            emitted[other] = true;
            for (size_t i : blocks[other].lines)
                cells.push_back(lines[i]);
        }
        const bool grid = cells.size() > blocks[b].lines.size();
        for (RecognizedLine& line : grid ? asRows(std::move(cells)) : cells)
            ordered.push_back(std::move(line));
    }
    return ordered;
}

} // namespace pastframe
