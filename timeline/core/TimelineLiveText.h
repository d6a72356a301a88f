#pragma once

#include "engine/MemoryFrame.h"

#include <QHash>
#include <QList>
#include <QRectF>
#include <QString>
#include <QUuid>
#include <optional>

namespace pastframe {

// One selectable line of a frame's text, normalised to the frame image (origin at the lower left).
struct TimelineLiveTextLine {
    QString text;
    QRectF normalizedRect;
};

// The selectable text of one frame, built from the lines recognised when it was captured, in
// reading order (top to bottom, then left to right).
struct TimelineLiveTextAnalysis {
    QUuid frameID;
    QList<TimelineLiveTextLine> lines;

    static TimelineLiveTextAnalysis of(const MemoryFrame& frame);

    // Indexes of the lines that the band (normalised, like the lines) touches, in reading order.
    QList<qsizetype> linesTouching(const QRectF& normalizedBand) const;
    // The chosen lines in reading order, one per line of text.
    QString text(const QList<qsizetype>& lineIndexes) const;
};

// Finished analyses by frame id, least recently cached or re-shown first out.
class TimelineLiveTextAnalysisCache {
public:
    static constexpr qsizetype kLimit = 30;

    std::optional<TimelineLiveTextAnalysis> find(const QUuid& frameID) const;
    void insert(const TimelineLiveTextAnalysis& analysis);
    // Moves a cached id to the most recent end; an id that is not cached is not added.
    void touch(const QUuid& frameID);
    const QList<QUuid>& order() const { return m_order; }

private:
    QHash<QUuid, TimelineLiveTextAnalysis> m_analyses;
    QList<QUuid> m_order;
};

} // namespace pastframe
