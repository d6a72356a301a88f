#include "capture/tesseract/ChangedAreas.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>

namespace pastframe {

namespace {

// Pixels are compared in cells of this side: a changed cell is read again, with room around it.
constexpr int kCell = 8;
// A window counts as the one before when at least this share of its pixels is explained by it.
constexpr double kMinimumExplained = 0.25;
// Reading bands covering more than this share of a piece costs about as much as reading it whole,
// and a whole reading needs no stitching.
constexpr double kWholeShare = 0.6;
// A scroll is believed when this many distinct rows reappear moved by the same distance.
constexpr int kMinimumScrollVotes = 6;
// Rows that occur more often than this in a window (rules, repeated patterns) say nothing about
// where a row moved.
constexpr int kMaximumRowRepeats = 3;
// Without lines to measure, text is taken to be this tall (pixels).
constexpr int kDefaultLineHeight = 16;

QImage rgb32(const QImage& image) {
    return image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
}

QPoint middleOf(const QRect& rect) {
    return QPoint(rect.left() + rect.width() / 2, rect.top() + rect.height() / 2);
}

// One byte per pixel of the image: whether it belongs to a region.
class PixelMask {
public:
    PixelMask(QSize size, const QRegion& region) : m_width(size.width()), m_height(size.height()) {
        m_bits.assign(size_t(m_width) * size_t(m_height), 0);
        const QRect image(QPoint(0, 0), size);
        for (const QRect& rect : region) {
            const QRect inside = rect.intersected(image);
            for (int y = inside.top(); y <= inside.bottom(); ++y)
                std::memset(m_bits.data() + size_t(y) * size_t(m_width) + size_t(inside.left()), 1,
                            size_t(inside.width()));
        }
    }

    // The row's bytes, or nullptr for a row outside the image.
    const uint8_t* row(int y) const {
        return y >= 0 && y < m_height ? m_bits.data() + size_t(y) * size_t(m_width) : nullptr;
    }

private:
    int m_width = 0, m_height = 0;
    std::vector<uint8_t> m_bits;
};

// One piece of the new frame set against a piece of the frame before.
class PieceComparison {
public:
    PieceComparison(const QImage& now, const QImage& then, const OCRPiece& piece, const OCRPiece& before)
        : m_now(now), m_then(then), m_piece(piece), m_offset(piece.window.topLeft() - before.window.topLeft()),
          m_area(now.size(), piece.area), m_source(now.size(), before.area.translated(m_offset)) {
        m_columns = (piece.bounds.width() + kCell - 1) / kCell;
        m_rows = (piece.bounds.height() + kCell - 1) / kCell;
        m_cells.assign(size_t(m_columns) * size_t(m_rows), Cell::outside);
        for (int row = 0; row < m_rows; ++row)
            for (int column = 0; column < m_columns; ++column) {
                const QRect rect = cellRect(column, row);
                if (!touchesArea(rect))
                    continue;
                ++m_cellsInArea;
                const bool same = explains(rect, 0);
                cell(column, row) = same ? Cell::explained : Cell::unexplained;
                if (same)
                    ++m_explained;
            }
    }

    QPoint offset() const { return m_offset; }
    double explainedShare() const { return m_cellsInArea ? double(m_explained) / m_cellsInArea : 0.0; }

    // Looks for a vertical scroll among the unexplained cells; the cells it explains stop counting
    // as changed. Returns how far the content moved up (negative: down), 0 when no scroll is seen.
    // Each group of changed cells votes on its own rows, so that a caret or a clock elsewhere in the
    // window does not spoil the rows of the part that scrolled.
    int findScroll() {
        std::map<int, int> votes;
        for (const QRect& group : unexplainedGroups())
            if (group.height() >= 2 * kCell)
                voteForScroll(group, votes);
        int shift = 0, best = 0;
        for (const auto& [distance, count] : votes)
            if (count > best) {
                shift = distance;
                best = count;
            }
        if (best < kMinimumScrollVotes)
            return 0;
        for (int row = 0; row < m_rows; ++row)
            for (int column = 0; column < m_columns; ++column)
                if (cell(column, row) == Cell::unexplained && explains(cellRect(column, row), shift)) {
                    cell(column, row) = Cell::explained;
                    ++m_explained;
                }
        return shift;
    }

    // The unexplained cells, within the piece's area.
    QRegion unexplained() const {
        std::vector<QRect> rects;
        for (int row = 0; row < m_rows; ++row) {
            int start = -1;
            for (int column = 0; column <= m_columns; ++column) {
                const bool open = column < m_columns && cell(column, row) == Cell::unexplained;
                if (open && start < 0)
                    start = column;
                if (!open && start >= 0) {
                    const QRect first = cellRect(start, row);
                    rects.push_back(first.united(cellRect(column - 1, row)));
                    start = -1;
                }
            }
        }
        QRegion region;
        // Cell rows are bands of one height, their runs sorted and apart: the form setRects wants.
        region.setRects(rects.data(), int(rects.size()));
        return region.intersected(m_piece.area);
    }

    // Whether every pixel of `rect` in the piece's area shows what the frame before showed `shift`
    // rows lower in the window (content moved up by `shift`), where the piece before showed it.
    bool explains(const QRect& rect, int shift) const {
        const QRect inside = rect.intersected(m_piece.bounds);
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            const uint8_t* area = m_area.row(y);
            const uint8_t* source = m_source.row(y + shift);
            const int thenY = y + shift - m_offset.y();
            if (!area)
                continue;
            const auto* now = reinterpret_cast<const QRgb*>(m_now.constScanLine(y));
            const auto* then = thenY >= 0 && thenY < m_then.height()
                                   ? reinterpret_cast<const QRgb*>(m_then.constScanLine(thenY))
                                   : nullptr;
            for (int x = inside.left(); x <= inside.right(); ++x) {
                if (!area[x])
                    continue;
                const int thenX = x - m_offset.x();
                if (!source || !source[x] || !then || thenX < 0 || thenX >= m_then.width() || now[x] != then[thenX])
                    return false;
            }
        }
        return true;
    }

    // Whether all of `rect` (frame pixels) lies in the piece's area.
    bool withinArea(const QRect& rect) const {
        const QRect inside = rect.intersected(m_piece.bounds);
        if (inside != rect)
            return false;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const uint8_t* area = m_area.row(y);
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (!area[x])
                    return false;
        }
        return true;
    }

private:
    enum class Cell : uint8_t { outside, explained, unexplained };

    Cell& cell(int column, int row) { return m_cells[size_t(row) * size_t(m_columns) + size_t(column)]; }
    Cell cell(int column, int row) const { return m_cells[size_t(row) * size_t(m_columns) + size_t(column)]; }

    QRect cellRect(int column, int row) const {
        return QRect(m_piece.bounds.left() + column * kCell, m_piece.bounds.top() + row * kCell, kCell, kCell)
            .intersected(m_piece.bounds);
    }

    bool touchesArea(const QRect& rect) const {
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            const uint8_t* area = m_area.row(y);
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (area[x])
                    return true;
        }
        return false;
    }

    // A row's pixels between two columns, or nothing for a row of one colour, which could have
    // come from anywhere.
    static std::optional<uint64_t> rowHash(const QImage& image, int y, int left, int right) {
        const auto* pixel = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uint64_t hash = 1469598103934665603ull;
        bool plain = true;
        for (int x = left; x <= right; ++x) {
            plain = plain && pixel[x] == pixel[left];
            hash = (hash ^ pixel[x]) * 1099511628211ull;
        }
        if (plain)
            return std::nullopt;
        return hash;
    }

    // The bounding boxes of the groups of unexplained cells that touch each other.
    std::vector<QRect> unexplainedGroups() const {
        std::vector<int> parent(m_cells.size());
        for (size_t i = 0; i < parent.size(); ++i)
            parent[i] = int(i);
        const auto root = [&](int i) {
            while (parent[size_t(i)] != i) {
                parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
                i = parent[size_t(i)];
            }
            return i;
        };
        const auto index = [&](int column, int row) { return row * m_columns + column; };
        for (int row = 0; row < m_rows; ++row)
            for (int column = 0; column < m_columns; ++column) {
                if (cell(column, row) != Cell::unexplained)
                    continue;
                for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{-1, 1}, std::pair{0, 1}, std::pair{1, 1}}) {
                    const int c = column + dx, r = row + dy;
                    if (c >= 0 && c < m_columns && r < m_rows && cell(c, r) == Cell::unexplained)
                        parent[size_t(root(index(column, row)))] = root(index(c, r));
                }
            }
        std::unordered_map<int, QRect> groups;
        for (int row = 0; row < m_rows; ++row)
            for (int column = 0; column < m_columns; ++column)
                if (cell(column, row) == Cell::unexplained)
                    groups[root(index(column, row))] |= cellRect(column, row);
        std::vector<QRect> boxes;
        for (const auto& [group, box] : groups)
            boxes.push_back(box);
        return boxes;
    }

    // Adds a vote for the distance each row of `changed` moved when found again, over the same
    // columns, at another height of the window before; only when most of its rows agree: a few rows
    // alike (the tops of the same words on two lines) are no scroll.
    void voteForScroll(const QRect& changed, std::map<int, int>& votes) const {
        const int left = changed.left(), right = changed.right();
        const int thenLeft = left - m_offset.x(), thenRight = right - m_offset.x();
        if (thenLeft < 0 || thenRight >= m_then.width())
            return;
        std::unordered_map<uint64_t, std::vector<int>> rowsBefore;
        for (int y = m_piece.bounds.top(); y <= m_piece.bounds.bottom(); ++y) {
            const int thenY = y - m_offset.y();
            if (thenY < 0 || thenY >= m_then.height())
                continue;
            if (const auto hash = rowHash(m_then, thenY, thenLeft, thenRight))
                rowsBefore[*hash].push_back(y);
        }
        std::map<int, int> found;
        int distinct = 0;
        for (int y = changed.top(); y <= changed.bottom(); ++y) {
            const auto hash = rowHash(m_now, y, left, right);
            if (!hash)
                continue;
            ++distinct;
            const auto match = rowsBefore.find(*hash);
            if (match == rowsBefore.end() || int(match->second.size()) > kMaximumRowRepeats)
                continue;
            for (int before : match->second)
                if (before != y)
                    ++found[before - y];
        }
        for (const auto& [shift, count] : found)
            if (2 * count >= distinct)
                votes[shift] += count;
    }

    const QImage& m_now;
    const QImage& m_then;
    const OCRPiece& m_piece;
    QPoint m_offset;
    PixelMask m_area;
    PixelMask m_source;
    int m_columns = 0, m_rows = 0;
    std::vector<Cell> m_cells;
    int m_cellsInArea = 0;
    int m_explained = 0;
};

int medianHeight(const std::vector<RecognizedLine>& lines) {
    if (lines.empty())
        return kDefaultLineHeight;
    std::vector<int> heights;
    for (const RecognizedLine& line : lines)
        heights.push_back(line.rect.height());
    std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
    return std::max(heights[heights.size() / 2], 4);
}

// The margin around a line that must be unchanged too: a word added beside it would be read as
// part of the line, and an underline below it would change how it reads.
QRect withMargin(const QRect& rect) {
    const int across = std::clamp(rect.height(), 6, 32);
    return rect.adjusted(-across, -3, across, 3);
}

qint64 areaOf(const QRect& rect) {
    return rect.isEmpty() ? 0 : qint64(rect.width()) * rect.height();
}

// Whether two lines' rectangles are mostly one on the other: the same line, perhaps read apart.
bool mostlyOn(const QRect& a, const QRect& b) {
    return 2 * areaOf(a & b) >= std::min(areaOf(a), areaOf(b));
}

// Overlapping bands become one rectangle where that adds little to read (two bands of one change);
// bands that only cross (a window's border beside its title bar) stay apart and are read apart.
std::vector<QRect> mergedBands(std::vector<QRect> bands) {
    bool merged = true;
    while (merged) {
        merged = false;
        for (size_t a = 0; a < bands.size() && !merged; ++a)
            for (size_t b = a + 1; b < bands.size(); ++b) {
                if (!bands[a].intersects(bands[b]))
                    continue;
                const QRect both = bands[a] | bands[b];
                const qint64 covered = areaOf(bands[a]) + areaOf(bands[b]) - areaOf(bands[a] & bands[b]);
                if (4 * areaOf(both) > 5 * covered)
                    continue;
                bands[a] = both;
                bands.erase(bands.begin() + long(b));
                merged = true;
                break;
            }
    }
    std::sort(bands.begin(), bands.end(), [](const QRect& a, const QRect& b) {
        return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
    });
    return bands;
}

PieceChanges changesOf(PieceComparison& comparison, const PieceReading& before, size_t beforeIndex,
                       const OCRPiece& piece) {
    PieceChanges changes;
    changes.piece = piece;
    changes.before = beforeIndex;
    changes.preparation = before.preparation;
    changes.scrolled = comparison.findScroll();

    const QPoint offset = comparison.offset();
    QRegion changed = comparison.unexplained();
    // Each line of the piece before: carried over where it still shows unchanged, at its place or
    // moved with the scroll; otherwise it was replaced where it stood.
    struct Candidate {
        const RecognizedLine* line;
        QRect atPlace;
        std::optional<QRect> carriedTo;
    };
    std::vector<Candidate> candidates;
    std::vector<int> shifts{0};
    if (changes.scrolled != 0)
        shifts.push_back(changes.scrolled);
    for (const RecognizedLine& line : before.lines) {
        Candidate candidate{&line, line.rect.translated(offset), std::nullopt};
        for (const int shift : shifts) {
            const QRect moved = candidate.atPlace.translated(0, -shift);
            if (comparison.withinArea(moved) &&
                comparison.explains(withMargin(moved).intersected(piece.bounds), shift)) {
                candidate.carriedTo = moved;
                break;
            }
        }
        candidates.push_back(candidate);
    }
    // A line that another window now covers in part is read again for what still shows of it.
    for (const Candidate& candidate : candidates) {
        const QRect place = candidate.atPlace.intersected(piece.bounds);
        if (!candidate.carriedTo && piece.area.intersects(place) && !comparison.withinArea(candidate.atPlace))
            changed += piece.area.intersected(place);
    }
    // The changed area grows over every line that stood where something changed, so that the line is
    // read again whole; a carried line whose middle the area reached is read again too.
    for (bool grew = true; grew;) {
        grew = false;
        for (Candidate& candidate : candidates) {
            if (candidate.carriedTo) {
                if (!changed.contains(middleOf(*candidate.carriedTo)))
                    continue;
                changed += candidate.carriedTo->intersected(piece.bounds);
                candidate.carriedTo.reset();
                grew = true;
                continue;
            }
            for (const int shift : shifts) {
                const QRect place = candidate.atPlace.translated(0, -shift).intersected(piece.bounds);
                if (place.isEmpty() || QRegion(place).subtracted(changed).isEmpty() ||
                    !changed.intersects(withMargin(place).intersected(piece.bounds)))
                    continue;
                changed += place;
                grew = true;
            }
        }
    }
    // A line whose own pixels still show, at its place or moved with the scroll, but whose margin
    // changed is read again there. Its cells need not have counted as changed: each can be explained
    // on its own, some by the scroll and some in place, as on a terminal printing lines alike, where
    // the line scrolled to the top lost the descenders of the line above it. Nothing else would read
    // it, and it would be missing from the frame. Only its middle rows must still show: its rectangle
    // may reach into the descenders of the line above, which the top line no longer has. It is a
    // whole line already, so the area does not grow from it: on a scrolled terminal the places of
    // the lines that left the window are those of the lines carried now, and growing from one of
    // them would read the whole window again.
    QRegion unchangedButUncarried;
    for (const Candidate& candidate : candidates) {
        if (candidate.carriedTo)
            continue;
        for (const int shift : shifts) {
            const QRect place = candidate.atPlace.translated(0, -shift).intersected(piece.bounds);
            const int rim = candidate.atPlace.height() / 4;
            const QRect middle =
                candidate.atPlace.translated(0, -shift).adjusted(0, rim, 0, -rim).intersected(piece.bounds);
            if (middle.isEmpty() || !piece.area.intersects(middle) || !comparison.explains(middle, shift))
                continue;
            const bool shownByCarried = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& other) {
                return other.carriedTo && mostlyOn(*other.carriedTo, place);
            });
            if (!shownByCarried)
                unchangedButUncarried += piece.area.intersected(place);
        }
    }
    unchangedButUncarried -= changed;
    changed += unchangedButUncarried;
    for (Candidate& candidate : candidates)
        if (candidate.carriedTo && unchangedButUncarried.contains(middleOf(*candidate.carriedTo))) {
            changed += candidate.carriedTo->intersected(piece.bounds);
            candidate.carriedTo.reset();
        }
    // Any other line of the frame before that is not carried would vanish from the frame without
    // being read again: a page line that runs into a terminal scrolling beside it has its pixels
    // explained in part in place and in part by the scroll, so that neither carries it, and a
    // change elsewhere need not reach it. Its place is read again, unless a carried line stands there
    // now (a line that scrolled away left its place to the line after it).
    QRegion uncarried;
    for (const Candidate& candidate : candidates) {
        if (candidate.carriedTo)
            continue;
        for (const int shift : shifts) {
            const QRegion place =
                piece.area.intersected(candidate.atPlace.translated(0, -shift).intersected(piece.bounds));
            if (place.subtracted(changed).isEmpty())
                continue;
            const bool shownByCarried = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& other) {
                return other.carriedTo && mostlyOn(*other.carriedTo, place.boundingRect());
            });
            if (!shownByCarried)
                uncarried += place;
        }
    }
    changed += uncarried;
    changed &= piece.area;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].carriedTo) {
            RecognizedLine line = *candidates[i].line;
            line.rect = *candidates[i].carriedTo;
            changes.carried.push_back({line, int(i)});
        }
    }
    changes.changed = changed;
    if (changed.isEmpty())
        return changes;

    // Room around the changed area: whole lines above and below, and some of the line beside it
    // for Tesseract to see the words and the background it belongs to.
    const int height = medianHeight(before.lines);
    const int padX = std::max(16, 2 * height), padY = std::max(8, height);
    std::vector<QRect> bands;
    for (const QRect& rect : changed)
        bands.push_back(rect.adjusted(-padX, -padY, padX, padY).intersected(piece.bounds));
    bands = mergedBands(std::move(bands));
    // A band's edge never cuts through a line: the glyphs cut off at its edge would be read as a
    // line of their own, and spoil the reading of the line next to them. A carried line wholly left
    // or right of the changed area (another column, the text beside a terminal) is left out by
    // moving that edge past it; any other is taken in whole, since the lines above and below are
    // the context a line is read in (leaving them out changed how a terminal's last line read).
    // Both can undo each other: a line taken in whole may reach under a line beside the change, whose
    // edge then cuts it off again. When the edges have not settled after a pass per line, every line
    // a band cuts is taken in whole, which only ever grows the bands.
    const auto cutLine = [&](const QRect& band, const CarriedLine& carried) -> std::optional<QRect> {
        const QRect line = carried.line.rect.intersected(piece.bounds);
        if (line.isEmpty() || !band.intersects(line) || band.contains(line))
            return std::nullopt;
        return line;
    };
    bool settled = false;
    for (size_t pass = 0; pass <= changes.carried.size() && !settled; ++pass) {
        bool moved = false;
        for (QRect& band : bands) {
            const QRect core = changed.intersected(band).boundingRect();
            for (const CarriedLine& carried : changes.carried) {
                const std::optional<QRect> line = cutLine(band, carried);
                if (!line)
                    continue;
                if (line->right() < core.left())
                    band.setLeft(line->right() + 1);
                else if (line->left() > core.right())
                    band.setRight(line->left() - 1);
                else
                    band |= *line;
                moved = true;
            }
        }
        if (moved)
            bands = mergedBands(std::move(bands));
        settled = !moved;
    }
    for (bool grew = !settled; grew;) {
        grew = false;
        for (QRect& band : bands)
            for (const CarriedLine& carried : changes.carried)
                if (const std::optional<QRect> line = cutLine(band, carried)) {
                    band |= *line;
                    grew = true;
                }
        if (grew)
            bands = mergedBands(std::move(bands));
    }
    changes.bands = std::move(bands);
    QRegion bandArea;
    for (const QRect& band : changes.bands)
        bandArea += band;
    qint64 banded = 0;
    for (const QRect& rect : bandArea)
        banded += areaOf(rect);
    if (banded >= kWholeShare * double(piece.bounds.width()) * piece.bounds.height()) {
        PieceChanges whole;
        whole.piece = piece;
        return whole;
    }
    return changes;
}

} // namespace

std::vector<PieceChanges> findPieceChanges(const FrameReading& before, const QImage& image,
                                           const std::vector<OCRPiece>& pieces) {
    std::vector<PieceChanges> result;
    const QImage now = rgb32(image);
    const QImage then = rgb32(before.image);
    std::vector<bool> taken(before.pieces.size(), false);
    for (const OCRPiece& piece : pieces) {
        PieceChanges whole;
        whole.piece = piece;
        if (then.isNull() || then.size() != now.size()) {
            result.push_back(whole);
            continue;
        }
        // The same application's window of the same size; of several, the one that explains most
        // of the new piece (a window that stayed in place usually explains all of it).
        std::optional<size_t> best;
        std::unique_ptr<PieceComparison> bestComparison;
        for (size_t i = 0; i < before.pieces.size(); ++i) {
            const OCRPiece& candidate = before.pieces[i].piece;
            if (taken[i] || candidate.bundleIdentifier != piece.bundleIdentifier ||
                candidate.window.size() != piece.window.size())
                continue;
            // Pieces of one window that share no pixel (a dark panel and the rest of its window)
            // explain nothing of each other.
            if (!candidate.area.translated(piece.window.topLeft() - candidate.window.topLeft()).intersects(piece.area))
                continue;
            auto comparison = std::make_unique<PieceComparison>(now, then, piece, candidate);
            if (!bestComparison || comparison->explainedShare() > bestComparison->explainedShare()) {
                best = i;
                bestComparison = std::move(comparison);
            }
        }
        if (!best || bestComparison->explainedShare() < kMinimumExplained) {
            result.push_back(whole);
            continue;
        }
        taken[*best] = true;
        result.push_back(changesOf(*bestComparison, before.pieces[*best], *best, piece));
    }
    return result;
}

std::vector<RecognizedLine> mergeCarriedAndRead(const PieceChanges& changes,
                                                std::vector<std::vector<RecognizedLine>> readByBand) {
    // Sorted by (place before which it comes, new before carried, order found).
    struct Placed {
        int anchor;
        int kind;
        int order;
        RecognizedLine line;
    };
    std::vector<Placed> placed;
    int order = 0;
    // Bands may cross; a line read in two of them is kept once, as the larger reading (the other
    // was cut by its band's edge). Lines of one band are apart as Tesseract found them, even where
    // their boxes lie on each other (a line with a taller neighbour merged into it): dropping one
    // would lose its words.
    std::vector<RecognizedLine> read;
    for (std::vector<RecognizedLine>& band : readByBand) {
        std::vector<RecognizedLine> kept;
        for (RecognizedLine& line : band) {
            auto twin = std::find_if(read.begin(), read.end(),
                                     [&](const RecognizedLine& other) { return mostlyOn(other.rect, line.rect); });
            if (twin == read.end())
                kept.push_back(std::move(line));
            else if (areaOf(line.rect) > areaOf(twin->rect))
                *twin = std::move(line);
        }
        std::move(kept.begin(), kept.end(), std::back_inserter(read));
    }
    // Where a read line lies mostly on carried ones, it is those lines read again, unless it
    // reaches a word or more past them: the frame before had the line in part (the rest was covered,
    // or read apart beside a change) and the words beside it only show in this reading. Such carried
    // lines give way to every line read on them (Tesseract may return a line in pieces).
    std::vector<std::vector<size_t>> under(read.size());
    std::vector<bool> replaced(changes.carried.size(), false);
    for (size_t r = 0; r < read.size(); ++r) {
        QRect covered;
        for (size_t c = 0; c < changes.carried.size(); ++c)
            if (mostlyOn(changes.carried[c].line.rect, read[r].rect)) {
                under[r].push_back(c);
                covered |= changes.carried[c].line.rect;
            }
        const QRect& rect = read[r].rect;
        const int word = rect.height();
        if (!under[r].empty() && changes.changed.intersects(rect) &&
            (rect.left() < covered.left() - word || rect.right() > covered.right() + word))
            for (const size_t c : under[r])
                replaced[c] = true;
    }
    for (size_t r = 0; r < read.size(); ++r) {
        RecognizedLine& line = read[r];
        if (!under[r].empty()) {
            if (std::none_of(under[r].begin(), under[r].end(), [&](size_t c) { return replaced[c]; }))
                continue;
            int anchor = changes.carried[under[r].front()].index;
            for (const size_t c : under[r])
                anchor = std::min(anchor, changes.carried[c].index);
            placed.push_back({anchor, 1, order++, std::move(line)});
            continue;
        }
        // Outside the changed area a band only shows what the lines carried over already say.
        if (!changes.changed.intersects(line.rect))
            continue;
        const QPoint middle = middleOf(line.rect);
        // After the last carried line above it, in the order before.
        int anchor = 0;
        for (const CarriedLine& carried : changes.carried)
            if (middleOf(carried.line.rect).y() < middle.y())
                anchor = std::max(anchor, carried.index + 1);
        placed.push_back({anchor, 0, order++, std::move(line)});
    }
    for (size_t c = 0; c < changes.carried.size(); ++c)
        if (!replaced[c])
            placed.push_back({changes.carried[c].index, 1, 0, changes.carried[c].line});
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        if (a.anchor != b.anchor)
            return a.anchor < b.anchor;
        if (a.kind != b.kind)
            return a.kind < b.kind;
        return a.order < b.order;
    });
    std::vector<RecognizedLine> lines;
    lines.reserve(placed.size());
    for (Placed& p : placed)
        lines.push_back(std::move(p.line));
    return lines;
}

} // namespace pastframe
