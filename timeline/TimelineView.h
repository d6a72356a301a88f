#pragma once

#include "engine/Scheduler.h"
#include "timeline/TimelineFramePreparation.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/core/TimelineHorizontalScroller.h"

#include <QPointer>
#include <QThreadPool>
#include <QWidget>
#include <memory>

class QKeyEvent;
class QWindow;

namespace pastframe {

struct TimelineCaches;
class TimelineEmptyState;
class TimelineLabelWidths;
class TimelineHorizontalScroller;
class TimelineSearchOverlay;
class TimelineSource;

// The window the timeline lives in, and which one was styled last, so that the styling runs once
// per native window. Holds the window weakly; the identity is only compared.
struct TimelineWindowReference {
    QPointer<QWindow> window;
    const void* configuredWindowID = nullptr;
};

// The root of the timeline window: a frameless window covering the screen under the pointer, with
// the strip (or the empty state) and the search overlay above it. Its keys (Escape backs out one
// step at a time, arrows step the strip or move through the results, text typed anywhere goes to
// the search field) apply to this window only.
class TimelineView final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        TimelineFrameExclusions exclusions;
        Scheduler* scheduler = nullptr; // the Qt event loop's timers when null
        // Widths of transcript words, which the strips of every opening share; the window makes
        // its own when null.
        std::shared_ptr<TimelineLabelWidths> labelWidths;
    };

    // `caches` are the run's timeline caches, which outlive the window.
    TimelineView(TimelineSource& source, TimelineCaches& caches, Options options, QWidget* parent = nullptr);
    ~TimelineView() override;

    TimelineViewModel& viewModel() { return *m_model; }
    // Asks for the timeline afresh (the newest frame, no search): at once when the window is on
    // screen, else when it next shows. The shell asks each time it opens the timeline.
    void requestPresentation();
    TimelineSearchOverlay* overlay() const { return m_overlay; }
    // The strip while frames are shown, else null.
    QWidget* strip() const;
    QWidget* emptyState() const;
    // The column count the arrow keys move through the grid with.
    int searchGridColumnCount() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // Deletes the strip, keeping what it had applied for the next one.
    void dropStrip();
    void layoutLayers();
    void adoptWindow();
    void styleWindow();
    void fitWindowToScreen();
    void scheduleWindowRefresh();
    void consumePresentationRequest();
    void focusSearchField();
    // Hands a key that types text, sent to `receiver`, to the search field; false when the field
    // has it already or cannot take it.
    bool typeIntoSearchField(QWidget* receiver, const QKeyEvent& key);

    TimelineSource& m_source;
    TimelineCaches& m_caches;
    std::unique_ptr<Scheduler> m_ownScheduler;
    std::unique_ptr<TimelineViewModel> m_model;
    TimelineWindowReference m_windowReference;
    QPointer<class QScreen> m_screen;
    bool m_keyFilterInstalled = false;
    bool m_laidOut = false;
    bool m_stripPending = true; // the strip is built anew after every preparation
    bool m_presentationRequested = false;

    TimelineEmptyState* m_emptyState = nullptr;
    TimelineHorizontalScroller* m_strip = nullptr;
    std::optional<TimelineAppliedSignals> m_appliedSignals;
    std::shared_ptr<TimelineLabelWidths> m_labelWidths;
    TimelineSearchOverlay* m_overlay = nullptr;
    // Fills the search payloads after each search; last, so its work ends before the view goes.
    QThreadPool m_payloadPool;
};

} // namespace pastframe
