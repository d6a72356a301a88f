#include "timeline/core/TimelineCoreView.h"

#include "engine/WorkerJob.h"
#include "engine/base/AppLogger.h"
#include "engine/base/Error.h"
#include "timeline/core/TimelineBottomBar.h"
#include "timeline/core/TimelinePlayheadLabel.h"
#include "timeline/core/TimelinePreviewView.h"
#include "timeline/core/TimelineRailView.h"
#include "timeline/core/TimelineRelativeTime.h"
#include "timeline/core/TimelineTranscriptBar.h"
#include "timeline/core/TimelineWheel.h"
#include "timeline/model/TimelineAppVisualCache.h"

#include <QPointer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace pastframe {

TimelineCoreView::TimelineCoreView(TimelineStripServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
    if (!m_services.scheduler) {
        m_ownScheduler = std::make_unique<QtScheduler>();
        m_services.scheduler = m_ownScheduler.get();
    }
    Q_ASSERT(m_services.visuals && m_services.imageCache && m_services.payloadCache);
    if (!m_services.clock)
        m_services.clock = &SystemClock::shared();
    if (!m_services.labelWidths)
        m_services.labelWidths = std::make_shared<TimelineLabelWidths>();
    m_barPool.setMaxThreadCount(1);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);

    m_previewView = new TimelinePreviewView(m_services, this);
    m_bottomBar = new TimelineBottomBar(this);
    m_railView = new TimelineRailView(*m_services.visuals, this);
    m_playheadLabel = new TimelinePlayheadLabel(this);

    QPointer<TimelineCoreView> self(this);
    m_railView->onScrollDelta = [self](double delta) {
        if (self)
            self->scrollBy(delta * kScrollScale);
    };
    m_railView->onDragDelta = [self](double delta) {
        if (self)
            self->scrollBy(delta);
    };
    m_railView->onSeekToIndex = [self](qsizetype index) {
        if (self)
            self->handleRailSeek(index);
    };
    connect(m_services.visuals, &TimelineAppVisualCache::revisionChanged, this, [this] { scheduleVisualsReload(); });
    scheduleVisualsReload();
    layoutChildren();
}

TimelineCoreView::~TimelineCoreView() {
    m_visualsReload.reset();
    m_barPool.clear();
    m_barPool.waitForDone();
}

QWidget& TimelineCoreView::playheadLabel() {
    return *m_playheadLabel;
}

QString TimelineCoreView::playheadLabelText() const {
    return m_playheadLabel->text();
}

void TimelineCoreView::scheduleVisualsReload() {
    QPointer<TimelineCoreView> self(this);
    m_visualsReload = m_services.scheduler->schedule(kVisualsReloadDelay, [self] {
        if (self)
            self->reloadRail();
    });
}

void TimelineCoreView::layoutChildren() {
    const int w = width();
    const int h = height();
    m_previewView->setGeometry(0, 0, w, h);
    m_bottomBar->setGeometry(0, h - kBottomBarHeight, w, kBottomBarHeight);
    const int railHeight = int(kTimelineRailWidgetHeight);
    const int railTop = h - kRailBottomMargin - railHeight;
    m_railView->setGeometry(0, railTop, w, railHeight);
    const QSize label = m_playheadLabel->sizeHint();
    const int railCentreY = railTop + int(m_railView->railGeometry().stripCentreY());
    m_playheadLabel->setGeometry((w - label.width()) / 2, railCentreY + 30, label.width(), label.height());
}

void TimelineCoreView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void TimelineCoreView::wheelEvent(QWheelEvent* event) {
    scrollBy(timelineWheelScrollDelta(*event) * kScrollScale);
    event->accept();
}

void TimelineCoreView::setFrames(const QList<MemoryFrame>& frames) {
    const TimelineFrameDataSignature signature = TimelineFrameDataSignature::of(frames);
    if (m_frameDataSignature == signature)
        return;
    m_frameDataSignature = signature;
    const qsizetype oldCount = m_frames.size();
    const bool newestWasFocused = oldCount > 0 && m_focusedIndex == oldCount - 1;
    QList<TimelineAppSegment> segments = TimelineAppSegment::segments(frames, *m_services.visuals);
    const qsizetype n = frames.size();
    if (n > 0) {
        if (!m_didInitialPlace) {
            m_didInitialPlace = true;
            m_focusedIndex = n - 1;
            m_floatIndex = double(n - 1);
        } else if ((newestWasFocused && oldCount < n) || m_focusedIndex >= n) {
            m_focusedIndex = n - 1;
            m_floatIndex = double(n - 1);
        }
        m_floatIndex = std::clamp(m_floatIndex, 0.0, double(n - 1));
        m_frames = frames;
        m_segments = std::move(segments);
        m_prefetchCentre.reset();
        m_railView->setFrames(m_frames, m_segments, m_floatIndex);
        handOverTranscriptBars();
        showFocusedFrame();
        return;
    }
    m_frames = frames;
    m_segments = std::move(segments);
    m_didInitialPlace = false;
    m_focusedIndex = 0;
    m_floatIndex = 0;
    m_railView->setFrames(m_frames, m_segments, 0);
    handOverTranscriptBars();
}

void TimelineCoreView::setAudioChunks(const QList<PersistedAudioChunk>& chunks,
                                      const std::optional<QUuid>& focusedTranscriptID) {
    const TimelineAudioDataSignature signature = TimelineAudioDataSignature::of(chunks, focusedTranscriptID);
    if (m_audioDataSignature == signature)
        return;
    const TimelineAudioDataSignature chunksAlone = TimelineAudioDataSignature::of(chunks, std::nullopt);
    const bool sameChunks = m_chunksSignature == chunksAlone;
    m_audioDataSignature = signature;
    m_chunksSignature = chunksAlone;
    m_focusedTranscriptID = focusedTranscriptID;
    if (sameChunks) {
        // Only the emphasis moves; the bars stay as they are.
        m_railView->setFocusedTranscriptID(focusedTranscriptID);
        showFocusedFrame();
        return;
    }
    QList<PersistedAudioChunk> sorted = chunks;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.capturedAt < b.capturedAt; });
    m_audioChunks = std::move(sorted);
    handOverTranscriptBars();
    showFocusedFrame();
}

QList<TimelineTranscriptBar> TimelineCoreView::makeTranscriptBars() const {
    return makeTimelineTranscriptBars(m_frames, m_audioChunks, *m_services.labelWidths);
}

void TimelineCoreView::handOverTranscriptBars() {
    const quint64 generation = ++m_barsGeneration;
    if (m_frames.isEmpty() || m_audioChunks.isEmpty()) {
        m_barPool.clear();
        m_barsBuilding = false;
        m_railView->setTranscriptBars({}, m_focusedTranscriptID);
        return;
    }
    m_barsBuilding = true;
    // A build that has not started yet is superseded by this one.
    m_barPool.clear();
    runWorkerJob<QList<TimelineTranscriptBar>>(
        m_barPool, this,
        [frames = m_frames, chunks = m_audioChunks, widths = m_services.labelWidths,
         build = m_services.transcriptBarBuilder] {
            return build ? build(frames, chunks, *widths) : makeTimelineTranscriptBars(frames, chunks, *widths);
        },
        [this, generation](WorkOutcome<QList<TimelineTranscriptBar>> outcome) {
            if (outcome.error) {
                // The strip goes on with the bars it shows; the next change of chunks tries again.
                qCCritical(AppLogger::appLifecycle, "Building the transcript bars failed: %s",
                           qUtf8Printable(describeException(outcome.error)));
                if (generation == m_barsGeneration)
                    m_barsBuilding = false;
                return;
            }
            if (generation != m_barsGeneration)
                return;
            m_barsBuilding = false;
            m_railView->setTranscriptBars(*outcome.value, m_focusedTranscriptID);
        });
}

void TimelineCoreView::focusFrame(qsizetype index) {
    if (index < 0 || index >= m_frames.size())
        return;
    m_floatIndex = double(index);
    m_railView->setFloatIndex(m_floatIndex);
    m_focusedIndex = index;
    showFocusedFrame();
}

void TimelineCoreView::focusNewestFrame() {
    if (m_frames.isEmpty())
        return;
    const qsizetype newest = m_frames.size() - 1;
    m_focusedIndex = newest;
    m_floatIndex = double(newest);
    m_railView->setFloatIndex(m_floatIndex);
    showFocusedFrame();
}

void TimelineCoreView::handleRailSeek(qsizetype index) {
    // A click on the rail lands on the frame exactly, as a jump from the window does.
    focusFrame(index);
}

void TimelineCoreView::scrollBy(double delta) {
    const qsizetype n = m_frames.size();
    if (n < 2)
        return;
    double position = m_floatIndex - delta / kTimelineFrameStride;
    if (position <= 0)
        position = 0;
    else if (position > double(n - 1))
        position = double(n - 1);
    if (position == m_floatIndex)
        return;
    m_floatIndex = position;
    m_railView->setFloatIndex(m_floatIndex);
    const qsizetype candidate = timelineRoundedIndex(m_floatIndex);
    if (candidate != m_focusedIndex && candidate >= 0 && candidate < n) {
        m_focusedIndex = candidate;
        showFocusedFrame();
    }
}

void TimelineCoreView::showFocusedFrame() {
    if (m_focusedIndex < 0 || m_focusedIndex >= m_frames.size())
        return;
    const MemoryFrame& frame = m_frames[m_focusedIndex];
    m_previewView->showFrame(frame);
    const QString text = timelineRelativeTimeText(frame.capturedAt, m_services.clock->now());
    if (text != m_playheadLabel->text()) {
        m_playheadLabel->setText(text);
        layoutChildren();
    }
    prefetchAroundFocus();
}

void TimelineCoreView::prefetchAroundFocus() {
    // Decoding ahead on both sides keeps a scrub in either direction on cached pictures; asking
    // again only after the focus moved half the radius keeps the GUI thread's share small.
    if (m_prefetchCentre && std::abs(*m_prefetchCentre - m_focusedIndex) < kPrefetchRadius / 2)
        return;
    m_prefetchCentre = m_focusedIndex;
    // Nearest first: the decoding pool works through them in this order.
    QList<MemoryFrame> nearby{m_frames[m_focusedIndex]};
    for (qsizetype step = 1; step <= kPrefetchRadius; ++step)
        for (qsizetype index : {m_focusedIndex - step, m_focusedIndex + step})
            if (index >= 0 && index < m_frames.size())
                nearby.append(m_frames[index]);
    m_services.imageCache->prefetchImages(nearby);
}

void TimelineCoreView::reloadRail() {
    if (m_frames.isEmpty()) {
        m_railView->refreshSegmentAppearance();
        return;
    }
    m_segments = TimelineAppSegment::segments(m_frames, *m_services.visuals);
    m_railView->setFrames(m_frames, m_segments, m_floatIndex);
    handOverTranscriptBars();
}

} // namespace pastframe
