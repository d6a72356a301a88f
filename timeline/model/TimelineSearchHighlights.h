#pragma once

#include "engine/MemoryFrame.h"
#include "timeline/model/TimelineSearchTextHighlight.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <optional>

namespace pastframe {

// Where a search query shows in a frame and in a transcript. A line "contains" a needle when the
// needle occurs in it ignoring case and diacritics, anywhere, also inside a longer word. All
// rectangles are normalised to the frame image, origin at the lower left, y growing upwards.

// The query's terms: the pieces between characters whose first scalar is white space or
// punctuation, as typed, in order, repeats kept, empty pieces dropped.
QStringList timelineSearchTerms(const QString& query);

// The query as one phrase: recognised-text normalisation, line breaks as spaces, trimmed.
QString timelineSearchPhrase(const QString& query);

// One highlight per line containing the phrase; when no line does, one per line containing any
// term. In region order; empty when the query has no terms.
QList<TimelineSearchTextHighlight> timelineSearchHighlights(const MemoryFrame& frame, const QString& query);

// The one line a zoomed tile centres on, widened: the highest line containing the phrase, else
// the line containing the most term entries (then the highest, then the earliest). Absent when
// nothing matches or the query has no terms.
std::optional<QRectF> timelineSearchFocusRect(const MemoryFrame& frame, const QString& query);

// Widens a line's rectangle by 0.035 left and right and 0.03 below and above, keeps the size
// between (0.035, 0.028) and (1, 1) and moves it inside the unit square.
QRectF paddedTimelineSearchFocusRect(const QRectF& rect);

// A marked range of a transcript, in UTF-16 units of the text as given.
struct TimelineTextMark {
    qsizetype start = 0;
    qsizetype length = 0;

    friend bool operator==(const TimelineTextMark&, const TimelineTextMark&) = default;
};

// A transcript with the ranges where the query was found; the views paint each mark with
// kTimelineSearchMarkBackground behind the text in the primary text colour.
struct TimelineMarkedText {
    QString text;
    QList<TimelineTextMark> marks;
};

// Yellow at 62 % opacity behind a marked occurrence.
inline QColor timelineSearchMarkBackground() {
    return QColor::fromRgbF(1.0, 0.8, 0.0, 0.62);
}

// Marks every occurrence of the needle, left to right, never overlapping. False (and nothing
// marked) for an empty needle or no occurrence.
bool highlightAllOccurrences(const QString& needle, TimelineMarkedText& text);

// Marks the phrase; when it occurs nowhere, marks each term in turn.
void highlightTimelineSearchMatches(TimelineMarkedText& text, const QString& query);

} // namespace pastframe
