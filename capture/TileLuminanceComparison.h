#pragma once

#include "engine/FrameChangeComparing.h"

namespace pastframe {

// Compares frames by the mean grey level of 16x16-pixel tiles. A tile has changed when its mean
// moved by at least `tileChange`; changed tiles closer than `groupReach` tiles to each other form
// one group (so the gap between two words does not split a line). A frame shows new content when
// one group is at least `groupExtent` tiles wide or tall, or when at least `changedTiles` tiles
// changed anywhere. A caret, a clock's digit, the pointer at its old and new place or a 16 px
// spinner each change a small, compact group and stay duplicates; a line of 20 characters of
// 12-14 px text spans 8 tiles or more.
class TileLuminanceComparison final : public FrameChangeComparing {
public:
    static constexpr int kTileSize = 16;

    struct Thresholds {
        // Mean change, out of 255, from which a tile counts: about six of its 256 pixels turning
        // from white to black, or a whole tile shifting by six grey levels.
        int tileChange = 6;
        // Tiles at most this many tiles apart, across and down, belong to one group.
        int groupReach = 2;
        // A group this many tiles wide or tall is new content (96 px).
        int groupExtent = 6;
        // This many changed tiles anywhere are new content, however scattered.
        int changedTiles = 24;
    };

    TileLuminanceComparison() = default;
    explicit TileLuminanceComparison(Thresholds thresholds) : m_thresholds(thresholds) {}

    TileLuminanceGrid describe(const QImage& image) const override;
    bool showsNewContent(const TileLuminanceGrid& kept, const TileLuminanceGrid& candidate) const override;

    const Thresholds& thresholds() const { return m_thresholds; }

private:
    Thresholds m_thresholds;
};

} // namespace pastframe
