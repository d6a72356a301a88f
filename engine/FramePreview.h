#pragma once

#include "engine/MemoryFrame.h"

#include <QList>

namespace pastframe {

// Published frames keep a preview, not the full thumbnail: 5,000 full thumbnails of a screen of
// text (about 200 KB each) would take a gigabyte. The full one is loaded on demand.
struct FramePreview {
    static constexpr int kLongestSide = 640;
    static constexpr int kQuality = 60;
    static constexpr qsizetype kByteBudget = 48 * 1024;

    // Drops the decoded picture and reduces an oversized thumbnail to the preview. Thread-safe.
    static MemoryFrame compactForPublication(MemoryFrame frame);
    // The same for a loaded history, on a few threads at once.
    static void compactLoadedFrames(QList<MemoryFrame>& frames);
};

} // namespace pastframe
