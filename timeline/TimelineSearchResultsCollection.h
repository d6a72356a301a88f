#pragma once

#include "timeline/model/TimelineSearchResult.h"
#include "timeline/model/TimelineSearchTileImagePipeline.h"

#include <QHash>
#include <QList>
#include <QScrollArea>
#include <QSet>
#include <optional>

namespace pastframe {

class TimelineSearchResultsCanvas;
struct TimelineCaches;

// The scrolling grid of result tiles in the results panel. Columns follow the width; the rows
// start at the top; a new query scrolls back to the top and a new keyboard focus is scrolled
// into the middle of the view. Clicking a tile reports its result; the grid keeps no selection
// of its own.
class TimelineSearchResultsCollection final : public QScrollArea {
    Q_OBJECT
public:
    // The tiles draw from the caches' payloads, tile pipeline and application icons.
    TimelineSearchResultsCollection(TimelineCaches& caches, QWidget* parent = nullptr);

    // Results must carry each id at most once (the search flow sees to it); a repeated id is
    // shown once.
    void showResults(const QList<TimelineSearchResult>& results, const QString& query,
                     const std::optional<TimelineSearchResultID>& focusedID);

    // Where the tiles read their frames' stored pictures; without one a tile draws the picture
    // its frame carries.
    void setPictureLoader(TimelineSearchTileImagePipeline::PictureLoader loader);

    // Where a result's tile lies, in this widget's coordinates (empty when it is not listed).
    QRect tileRect(const TimelineSearchResultID& id) const;
    qsizetype count() const;
    // The columns the tiles are laid out in: those of the visible width, which the vertical
    // scroll bar narrows while it shows.
    int columnCount() const;
    // The pictures the grid keeps besides the shared tile pipeline: only those of tiles in view.
    qsizetype heldPictureCount() const;

signals:
    void resultSelected(const TimelineSearchResult& result);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void scrollToTop();
    void scrollToCentre(const TimelineSearchResultID& id);

    TimelineSearchResultsCanvas* m_canvas = nullptr;
};

} // namespace pastframe
