#pragma once

#include "timeline/model/TimelineSearchAppFilter.h"
#include "timeline/model/TimelineSearchResult.h"

#include <QWidget>
#include <optional>

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;
class QVariantAnimation;

namespace pastframe {

struct TimelineCaches;
class TimelineSearchAppFilterChip;
class TimelineSearchEmptyResults;
class TimelineSearchResultsCollection;
class TimelineSearchTextField;
class TimelineSpinner;

// What the overlay shows; the timeline view owns all of it.
struct TimelineSearchOverlayState {
    QString query;
    std::optional<QString> selectedAppID;
    bool showsResults = true;
    QList<TimelineSearchResult> results;
    QList<TimelineSearchAppFilter> appFilters;
    std::optional<TimelineSearchResultID> keyboardFocusedResultID;
    bool isSearching = false;
    qint64 refocusToken = 0;
    std::optional<QString> searchError;
    std::optional<QString> notice;
};

// The layer over the strip: a 720-point search bar, centred while idle; with a query it moves into
// a 122-point band at the top and a results panel with the filter chips and the grid (or a
// message) fills the window behind it. It holds no search logic: it shows the state it is given
// and reports what the user does.
class TimelineSearchOverlay final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarWidth = 720;
    static constexpr int kTopBand = 122;
    // The move between the idle bar and the results, eased out.
    static constexpr int kTransitionMs = 160;

    // The result tiles and the filter chips draw from the caches.
    explicit TimelineSearchOverlay(TimelineCaches& caches, QWidget* parent = nullptr);

    void apply(const TimelineSearchOverlayState& state);
    bool isShowingResults() const;
    // Whether the bar is on its way between the middle and the top.
    bool isMoving() const;
    // Where the overlay goes inside the window: the whole window with results or while the bar
    // moves, else just the bar.
    QRect geometryIn(const QRect& container) const;

    TimelineSearchTextField& textField() { return *m_field; }
    TimelineSearchResultsCollection& grid() { return *m_grid; }
    TimelineSearchEmptyResults& emptyResults() { return *m_empty; }
    QList<QString> chipTitles() const;

signals:
    void queryEdited(const QString& query);
    void appSelected(const std::optional<QString>& appID);
    void submitted();
    void resultSelected(const TimelineSearchResult& result);
    // geometryIn() has changed: a move began or ended.
    void coverageChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TimelineCaches& m_caches;
    // Made anew only when the filters change; a new choice only re-marks them.
    void rebuildChips();
    void markChosenChip();
    void layoutChildren();
    void moveTo(bool results);
    bool coversWindow() const;

    TimelineSearchOverlayState m_state;
    // The look the state asks for, and how far the bar and panel are towards it: 0 idle, 1 results.
    bool m_showsResultsLook = false;
    double m_progress = 0;
    QVariantAnimation* m_transition = nullptr;
    QGraphicsOpacityEffect* m_panelFade = nullptr;
    struct ChipEntry {
        std::optional<QString> id; // absent for "All Results"
        TimelineSearchAppFilterChip* chip = nullptr;
    };

    QList<TimelineSearchAppFilter> m_chipFilters;
    QList<ChipEntry> m_chips;
    bool m_chipsBuilt = false;

    QWidget* m_bar = nullptr;
    TimelineSearchTextField* m_field = nullptr;
    TimelineSpinner* m_spinner = nullptr;
    QToolButton* m_clear = nullptr;
    QWidget* m_panel = nullptr;
    QScrollArea* m_chipsArea = nullptr;
    QWidget* m_chipsRow = nullptr;
    QHBoxLayout* m_chipsLayout = nullptr;
    QLabel* m_message = nullptr;
    TimelineSearchResultsCollection* m_grid = nullptr;
    TimelineSearchEmptyResults* m_empty = nullptr;
};

} // namespace pastframe
