#include "timeline/core/TimelineHorizontalScroller.h"

#include "timeline/core/TimelineCoreView.h"
#include "timeline/core/TimelinePreviewView.h"

#include <QVBoxLayout>

namespace pastframe {

TimelineHorizontalScroller::TimelineHorizontalScroller(const TimelineStripInput& input, TimelineStripServices services,
                                                       std::optional<TimelineAppliedSignals> previous, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_coreView = new TimelineCoreView(std::move(services), this);
    layout->addWidget(m_coreView);
    setFocusPolicy(Qt::NoFocus);

    m_coreView->setFrames(input.frames);
    m_coreView->setAudioChunks(input.audioChunks, input.focusedTranscriptID);
    m_coreView->previewView().setHighlightQuery(input.highlightQuery);
    // A new strip opens on the newest frame, so the token it is handed has nothing left to do.
    m_applied.resetToken = input.resetToken;
    if (previous) {
        // Requests the previous strip applied stay applied; anything newer moves this strip now.
        m_applied.seekRequestID = previous->seekRequestID;
        m_applied.relativeSeekRequestID = previous->relativeSeekRequestID;
        applySignals(input);
    } else {
        // Without word of a previous strip, the requests standing in the window's state are old key
        // presses and result choices, already applied by the strip this one replaces.
        if (input.seekRequest)
            m_applied.seekRequestID = input.seekRequest->id;
        if (input.relativeSeekRequest)
            m_applied.relativeSeekRequestID = input.relativeSeekRequest->id;
    }
}

TimelineHorizontalScroller::~TimelineHorizontalScroller() = default;

TimelineCoreView& TimelineHorizontalScroller::coreView() {
    return *m_coreView;
}

void TimelineHorizontalScroller::apply(const TimelineStripInput& input) {
    m_coreView->setFrames(input.frames);
    m_coreView->setAudioChunks(input.audioChunks, input.focusedTranscriptID);
    m_coreView->previewView().setHighlightQuery(input.highlightQuery);
    applySignals(input);
}

void TimelineHorizontalScroller::applySignals(const TimelineStripInput& input) {
    if (input.resetToken != m_applied.resetToken) {
        m_applied.resetToken = input.resetToken;
        m_coreView->focusNewestFrame();
    }
    if (input.seekRequest && input.seekRequest->id != m_applied.seekRequestID) {
        m_applied.seekRequestID = input.seekRequest->id;
        const QList<MemoryFrame>& frames = m_coreView->frames();
        for (qsizetype i = 0; i < frames.size(); ++i)
            if (frames[i].id == input.seekRequest->frameID) {
                m_coreView->focusFrame(i);
                break;
            }
    }
    if (input.relativeSeekRequest && input.relativeSeekRequest->id != m_applied.relativeSeekRequestID) {
        m_applied.relativeSeekRequestID = input.relativeSeekRequest->id;
        const qsizetype count = m_coreView->frames().size();
        if (count > 0)
            m_coreView->focusFrame(
                std::clamp<qsizetype>(m_coreView->focusedIndex() + input.relativeSeekRequest->delta, 0, count - 1));
    }
}

} // namespace pastframe
