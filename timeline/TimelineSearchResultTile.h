#pragma once

#include "engine/PersistedAudioChunk.h"
#include "engine/base/Date.h"
#include "timeline/model/TimelineSearchHighlights.h"
#include "timeline/model/TimelineSearchPayloadCache.h"
#include "timeline/model/TimelineSearchResult.h"
#include "timeline/model/TimelineSearchTileImagePipeline.h"

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QTextLayout>
#include <memory>

namespace pastframe {

class TimelineAppVisualCache;

// "Safari · System Audio", or the source alone when the chunk names no application.
QString timelineAudioSourceLabel(const PersistedAudioChunk& chunk);
// Month, day, hour and minute in the user's locale, as the tiles show capture times.
QString timelineTileTime(Date date);

// Draws one result of the grid: a frame zoomed onto its best match with its highlight boxes and
// a caption, or a transcript card with the query marked. Painting only; the grid owns the state.
class TimelineSearchResultTile {
public:
    static constexpr double kPadding = 8;
    static constexpr double kCornerRadius = 10;
    static constexpr double kImageCornerRadius = 7;

    struct Look {
        bool isSelected = false;
        bool isHovering = false;
    };

    // Where a frame tile's zoomed image goes inside the tile.
    static QRectF imageRect(const QRectF& tileRect);
    // The crop to ask the tile pipeline for: the image area in device pixels (rounded up, at
    // least 1) and the focus in thousandths, halves away from zero.
    static TimelineSearchTileImagePipeline::Request imageRequest(const QUuid& frameID, QSizeF size, double scale,
                                                                 const QRectF& focusRect);

    // A transcript card shows at most this many lines of its transcript.
    static constexpr int kTranscriptLines = 4;
    // The transcript as a card shows it in `width`: wrapped at word boundaries (anywhere within a
    // word too long for a line), at most kTranscriptLines lines, the last one cut with an
    // ellipsis when the transcript goes on. The marks keep their yellow on what is still shown.
    static std::unique_ptr<QTextLayout> transcriptLayout(const TimelineMarkedText& marked, const QFont& font,
                                                         double width);

    // `image` is the rendered crop (null while it renders); `payload` is used by frame tiles; the
    // caption's application icon comes from `visuals`.
    static void paint(QPainter& painter, const QRectF& tileRect, const TimelineSearchResult& result,
                      const QString& query, Look look, const QImage& image,
                      const TimelineSearchPayloadCache::Payload& payload, TimelineAppVisualCache& visuals);

private:
    static void paintFrame(QPainter& painter, const QRectF& content, const MemoryFrame& frame, const QImage& image,
                           const TimelineSearchPayloadCache::Payload& payload, const QImage& icon);
    static void paintAudio(QPainter& painter, const QRectF& content, const PersistedAudioChunk& chunk,
                           const QString& query, const QImage& icon);
};

} // namespace pastframe
