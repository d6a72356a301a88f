#pragma once

#include "engine/MemoryFrame.h"
#include "engine/PersistedAudioChunk.h"
#include "timeline/core/TimelineStripServices.h"
#include "timeline/core/TimelineTranscriptBars.h"
#include "timeline/model/TimelineAppSegment.h"

#include <QList>
#include <QThreadPool>
#include <QWidget>
#include <memory>
#include <optional>

namespace pastframe {

class TimelinePreviewView;
class TimelineRailView;
class TimelineBottomBar;
class TimelinePlayheadLabel;
class TimelineLabelWidths;

// The timeline strip: the focused frame filling the view, a translucent band at the bottom with
// the rail, and under the playhead a label saying how long ago the focused frame was captured.
// Owns the position: floatIndex moves continuously with wheel and drag, focusedIndex is the whole
// frame the preview and label show. Repeated data is skipped by signature; a change of
// application icons or colours reloads the rail 80 ms after the last one of a burst.
class TimelineCoreView final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kScrollScale = 3;
    static constexpr std::chrono::milliseconds kVisualsReloadDelay{80};
    static constexpr int kBottomBarHeight = 178;
    static constexpr int kRailBottomMargin = 32;
    // Pictures decoded ahead around the focused frame, on either side.
    static constexpr qsizetype kPrefetchRadius = 12;

    explicit TimelineCoreView(TimelineStripServices services, QWidget* parent = nullptr);
    ~TimelineCoreView() override;

    void setFrames(const QList<MemoryFrame>& frames);
    void setAudioChunks(const QList<PersistedAudioChunk>& chunks, const std::optional<QUuid>& focusedTranscriptID);
    void focusFrame(qsizetype index);
    // Moves the position by a distance in pixels of strip; positive goes towards older frames.
    void scrollBy(double delta);
    void showFocusedFrame();
    void reloadRail();
    // Jumps to the newest frame, as a reset of the strip does.
    void focusNewestFrame();
    // Builds the bars for the current frames and chunks on the calling thread.
    QList<TimelineTranscriptBar> makeTranscriptBars() const;
    // Whether bars are being built for the rail; it shows the last ones until they arrive.
    bool isBuildingTranscriptBars() const { return m_barsBuilding; }

    const QList<MemoryFrame>& frames() const { return m_frames; }
    const QList<PersistedAudioChunk>& audioChunks() const { return m_audioChunks; }
    const QList<TimelineAppSegment>& segments() const { return m_segments; }
    qsizetype focusedIndex() const { return m_focusedIndex; }
    double floatIndex() const { return m_floatIndex; }
    const std::optional<QUuid>& focusedTranscriptID() const { return m_focusedTranscriptID; }
    QString playheadLabelText() const;

    TimelinePreviewView& previewView() { return *m_previewView; }
    TimelineRailView& railView() { return *m_railView; }
    QWidget& playheadLabel();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void layoutChildren();
    void handleRailSeek(qsizetype index);
    void scheduleVisualsReload();
    // Builds the bars off the GUI thread (a day of transcripts is thousands of labels) and hands
    // the newest result to the rail.
    void handOverTranscriptBars();
    void prefetchAroundFocus();

    std::unique_ptr<Scheduler> m_ownScheduler;
    TimelineStripServices m_services;
    TimelinePreviewView* m_previewView = nullptr;
    TimelineBottomBar* m_bottomBar = nullptr;
    TimelineRailView* m_railView = nullptr;
    TimelinePlayheadLabel* m_playheadLabel = nullptr;

    QList<MemoryFrame> m_frames;
    QList<PersistedAudioChunk> m_audioChunks;
    QList<TimelineAppSegment> m_segments;
    std::optional<TimelineFrameDataSignature> m_frameDataSignature;
    std::optional<TimelineAudioDataSignature> m_audioDataSignature;
    std::optional<TimelineAudioDataSignature> m_chunksSignature; // without the focused id
    std::optional<QUuid> m_focusedTranscriptID;
    double m_floatIndex = 0;
    qsizetype m_focusedIndex = 0;
    bool m_didInitialPlace = false;
    std::optional<qsizetype> m_prefetchCentre;
    ScheduledCallHandle m_visualsReload;
    quint64 m_barsGeneration = 0;
    bool m_barsBuilding = false;

    // Last, so a build still running finishes before what it answers to goes.
    QThreadPool m_barPool;
};

} // namespace pastframe
