#pragma once

#include "engine/MemoryFrame.h"
#include "timeline/core/TimelinePaintLayer.h"
#include "timeline/core/TimelineRailGeometry.h"
#include "timeline/core/TimelineSprite.h"
#include "timeline/core/TimelineTranscriptBar.h"
#include "timeline/model/TimelineAppSegment.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <utility>

namespace pastframe {

class TimelineAppVisualCache;

// The scrubbing strip: every frame owns a 96 px slot, runs of one application are coloured bars
// with the application's icon, transcribed audio shows as labelled bars (microphone in the lower
// row, system audio above it), and the strip is shifted so that floatIndex lies under the fixed
// playhead in the middle. Wheel, drag and clicks are reported through the three callbacks: a
// click on an application's icon seeks to the first frame of its run, a click anywhere else on
// the strip to the frame under the pointer. The rail never moves itself.
class TimelineRailView final : public QWidget {
    Q_OBJECT
public:
    explicit TimelineRailView(TimelineAppVisualCache& visuals, QWidget* parent = nullptr);

    void setFrames(const QList<MemoryFrame>& frames, const QList<TimelineAppSegment>& segments, double floatIndex);
    void setFloatIndex(double floatIndex);
    // Re-reads colours and icons for the segments it has.
    void refreshSegmentAppearance();
    void setTranscriptBars(const QList<TimelineTranscriptBar>& bars, const std::optional<QUuid>& focusedTranscriptID);
    // Emphasises the bar that holds this chunk, with the bars as they are.
    void setFocusedTranscriptID(const std::optional<QUuid>& focusedTranscriptID);

    qsizetype frameCount() const { return m_frameCount; }
    double floatIndex() const { return m_floatIndex; }
    qsizetype focusedIndex() const { return m_focusedIndex; }
    const QList<TimelineAppSegment>& segments() const { return m_segments; }
    const QList<TimelineTranscriptBar>& transcriptBars() const { return m_transcriptBars; }
    const std::optional<QUuid>& focusedTranscriptID() const { return m_focusedTranscriptID; }
    TimelineRailGeometry railGeometry() const { return {double(width()), double(height())}; }
    // The strip's content in widget coordinates.
    QRectF contentRect() const { return railGeometry().contentRect(m_floatIndex, m_frameCount); }

    std::function<void(double)> onScrollDelta;
    std::function<void(double)> onDragDelta;
    // A click on an icon (the run's first frame) or on a frame's slot.
    std::function<void(qsizetype)> onSeekToIndex;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Focus { unfocused, focused };
    // Half the side of a segment's icon sprite: room for the focused icon's growth and its shadow.
    static constexpr double kSpriteHalfSide = 26;
    // A bar reaching further than this beyond the view on either side is drawn only in part.
    static constexpr double kLongBarMargin = 64;

    // The segment's icon with its shadow, faded or grown as its focus asks, drawn once per
    // application and focus state and then only copied.
    QImage segmentSprite(qsizetype segmentIndex, Focus focus);
    // Draws what of the bar lies within reach (horizontally), with the texts of the chunks there.
    void drawTranscriptBar(QPainter& painter, const TimelineTranscriptBar& bar, const QRectF& rect, Focus focus,
                           const QRectF& reach) const;
    void invalidateDrawing();
    void drawRail(QPainter& painter);
    void paintSegments(QPainter& painter, const QRectF& content, const QRectF& visible);
    void paintTranscriptBars(QPainter& painter, const QRectF& content, const QRectF& visible);
    void paintPlayhead(QPainter& painter);
    // Whether the pointer moved little enough since the press for its release to be a click.
    static bool isClickDistance(QPointF moved);

    TimelineAppVisualCache& m_visuals;
    qsizetype m_frameCount = 0;
    QList<TimelineAppSegment> m_segments;
    QList<QImage> m_segmentIcons; // null: a disc in the segment's colour
    QList<TimelineTranscriptBar> m_transcriptBars;
    QList<TimelineSprite> m_transcriptSprites;
    TimelineSprite m_playheadSprite;
    QHash<std::pair<qint64, QRgb>, std::array<QImage, 2>> m_segmentSprites;
    std::optional<QUuid> m_focusedTranscriptID;
    double m_floatIndex = 0;
    qsizetype m_focusedIndex = 0;
    std::optional<QPointF> m_lastDragLocation;
    // A press off the icons, until the pointer goes too far for its release to count as a click.
    struct PendingClick {
        QPointF pressedAt;
        std::optional<qsizetype> frame;
    };
    std::optional<PendingClick> m_click;
    QImage m_microphoneSymbol;
    QImage m_systemSymbol;
    TimelinePaintLayer m_layer;
};

} // namespace pastframe
