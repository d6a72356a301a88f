#include "timeline/core/TimelinePreviewView.h"

#include "engine/WorkerJob.h"
#include "engine/base/AppLogger.h"
#include "engine/base/Error.h"
#include "timeline/core/TimelineLiveTextOverlay.h"
#include "timeline/core/TimelinePreviewGeometry.h"
#include "timeline/model/TimelineSearchPayloadCache.h"
#include "timeline/model/linux/TimelineWorkerPriority.h"

#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

namespace pastframe {

namespace {

QColor systemYellow(double alpha) {
    return QColor::fromRgbF(1.0, 0.8, 0.0, alpha);
}

// Decoding and fitting throw nothing of their own; anything that does ends the program, as it
// always did.
// A picture that could not be made is shown as none: the preview keeps what it shows and asks
// again when the frame is next shown, where a rethrow here would end the program.
TimelineShownPicture pictureOf(WorkOutcome<TimelineShownPicture> outcome) {
    if (outcome.error) {
        qCWarning(AppLogger::appLifecycle, "Preparing a timeline picture failed: %s",
                  qUtf8Printable(describeException(outcome.error)));
        return {};
    }
    return std::move(*outcome.value);
}

} // namespace

TimelinePreviewView::TimelinePreviewView(TimelineStripServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
    Q_ASSERT(m_services.imageCache && m_services.payloadCache);
    if (!m_services.decoder)
        m_services.decoder = &TimelineImageCache::decodeFrameImage;
    if (!m_services.clock)
        m_services.clock = &SystemClock::shared();
    Q_ASSERT(m_services.scheduler);
    m_pool.setMaxThreadCount(2);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_overlay = new TimelineLiveTextOverlay(this);
    layoutOverlay();
}

TimelinePreviewView::~TimelinePreviewView() {
    *m_alive = false;
    m_liveTextTask.reset();
    m_swapTask.reset();
    m_pool.waitForDone();
}

void TimelinePreviewView::showFrame(const MemoryFrame& frame) {
    if (m_currentFrameID == frame.id) {
        m_currentFrame = frame;
        updateSearchHighlights();
        return;
    }
    const bool hadHighlights = !m_highlightRects.isEmpty();
    m_currentFrameID = frame.id;
    m_currentFrame = frame;
    m_overlay->setAnalysis(std::nullopt);
    m_liveTextDue.reset();
    m_pendingPicture.reset();
    if (std::optional<TimelineShownPicture> fitted = m_fittedPictures.find(frame.id, pictureTarget())) {
        m_shown = std::move(*fitted);
        m_lastSwap = m_services.clock->now();
    }
    if (!showsOwnPicture()) {
        QImage small = m_services.imageCache->cachedImage(frame.id);
        if (small.isNull())
            small = frame.image; // a frame fresh from the screen is decoded already
        if (m_shown.fitted.isNull())
            showAtOnce(frame, small);
        if (!showsOwnPicture() && (!small.isNull() || !frame.thumbnailJPEG.isEmpty()))
            requestPicture({frame, TimelinePictureKind::published, small});
    }
    if (!hasStoredPicture())
        requestFullImage(frame.id);
    layoutOverlay();
    updateSearchHighlights();
    // While a stand-in shows without boxes, nothing on screen changes until the picture arrives.
    if (showsOwnPicture() || m_shown.fitted.isNull() || hadHighlights)
        update();
    showEmptyLayerUnlessAPictureComes();
    scheduleLiveText(frame);
}

void TimelinePreviewView::showAtOnce(const MemoryFrame& frame, QImage small) {
    // Nothing is on screen (the strip has just opened, or the last frame had no picture): a black
    // view until a worker gets its turn would be all the user sees, so the small picture, which is
    // in memory, is fitted here and now. Later pictures come from the workers as before.
    if (small.isNull() && !frame.thumbnailJPEG.isEmpty())
        small = m_services.decoder(frame);
    if (small.isNull())
        return;
    const TimelinePictureTarget target = pictureTarget();
    TimelineShownPicture picture{frame.id, TimelinePictureKind::published, small, timelineFittedPicture(small, target),
                                 target};
    if (picture.fitted.isNull())
        return;
    m_fittedPictures.insert(picture);
    swapIn(picture);
}

void TimelinePreviewView::showEmptyLayerUnlessAPictureComes() {
    if (m_shown.fitted.isNull() || showsOwnPicture() || m_pendingPicture)
        return;
    const bool smallComing = (m_pictureJobRunning && m_runningPictureFrame == m_currentFrameID) ||
                             (m_waitingPicture && m_waitingPicture->frame.id == m_currentFrameID);
    const bool fullComing =
        (m_loadingFull && m_loadingFullFrame == m_currentFrameID) || m_waitingFull == m_currentFrameID;
    if (smallComing || fullComing)
        return;
    // The focused frame has no picture: the last frame's must not stand for it.
    m_shown = {};
    layoutOverlay();
    updateSearchHighlights();
    update();
}

void TimelinePreviewView::scheduleLiveText(const MemoryFrame& frame) {
    if (m_analysisCache.find(frame.id)) {
        applyLiveText(frame.id);
        return;
    }
    m_liveTextTask.reset();
    QPointer<TimelinePreviewView> self(this);
    const QUuid frameID = frame.id;
    m_liveTextTask = m_services.scheduler->schedule(kLiveTextDelay, [self, frameID] {
        if (self)
            self->applyLiveText(frameID);
    });
}

void TimelinePreviewView::applyLiveText(const QUuid& frameID) {
    if (m_currentFrameID != frameID || !m_currentFrame)
        return;
    if (!showsOwnPicture()) {
        // The lines belong on the frame's own picture: they come with it (and never for a frame
        // without one).
        m_liveTextDue = frameID;
        return;
    }
    m_liveTextDue.reset();
    std::optional<TimelineLiveTextAnalysis> analysis = m_analysisCache.find(frameID);
    if (analysis) {
        m_analysisCache.touch(frameID);
    } else {
        analysis = TimelineLiveTextAnalysis::of(*m_currentFrame);
        m_analysisCache.insert(*analysis);
    }
    m_overlay->setAnalysis(std::move(analysis));
}

bool TimelinePreviewView::isLiveTextPending() const {
    return m_liveTextTask && m_liveTextTask->isPending();
}

void TimelinePreviewView::setHighlightQuery(const std::optional<QString>& query) {
    std::optional<QString> trimmed;
    if (query) {
        const QString text = query->trimmed();
        if (!text.isEmpty())
            trimmed = text;
    }
    if (trimmed == m_highlightQuery)
        return;
    m_highlightQuery = trimmed;
    updateSearchHighlights();
}

TimelinePictureTarget TimelinePreviewView::pictureTarget() const {
    return {m_currentFrame ? m_currentFrame->pixelSize : QSizeF(), size(), devicePixelRatioF()};
}

QRectF TimelinePreviewView::imageRect() const {
    if (!m_currentFrame)
        return rect();
    return pictureTarget().imageRect(displayedImage().size());
}

void TimelinePreviewView::updateSearchHighlights() {
    QList<QRectF> rects;
    if (m_currentFrame && m_highlightQuery && !rect().isEmpty()) {
        const TimelineSearchPayloadCache::Payload payload =
            m_services.payloadCache->payload(*m_currentFrame, *m_highlightQuery);
        const QRectF image = imageRect();
        for (const TimelineSearchTextHighlight& highlight : payload.highlights)
            rects.append(timelineImageRectFromNormalized(highlight.normalizedRect, image));
    }
    if (rects != m_highlightRects) {
        m_highlightRects = std::move(rects);
        update();
    }
}

void TimelinePreviewView::layoutOverlay() {
    m_overlay->setGeometry(rect());
    m_overlay->setImageRect(imageRect());
}

void TimelinePreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_fittedPictures.clear();
    layoutOverlay();
    updateSearchHighlights();
    if (m_pendingPicture)
        requestPicture({*m_currentFrame, m_pendingPicture->kind, std::exchange(m_pendingPicture, {})->source});
    else if (showsOwnPicture() && m_shown.target != pictureTarget())
        requestPicture({*m_currentFrame, m_shown.kind, m_shown.source});
}

void TimelinePreviewView::wheelEvent(QWheelEvent* event) {
    event->ignore();
}

void TimelinePreviewView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QImage& fitted = m_shown.fitted;
    if (fitted.isNull()) {
        painter.fillRect(event->rect(), Qt::black);
        return;
    }
    if (fitted.deviceIndependentSize() == QSizeF(size())) {
        painter.drawImage(QPointF(0, 0), fitted); // covers the view, one pixel for one
    } else {
        // Only until the picture fitted to the view's new size arrives.
        painter.drawImage(QRectF(rect()), fitted);
    }
    if (!showsOwnPicture() || m_highlightRects.isEmpty())
        return; // boxes belong on the focused frame's own picture only
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(systemYellow(0.86), 1.5));
    painter.setBrush(systemYellow(0.36));
    for (const QRectF& box : m_highlightRects)
        painter.drawRoundedRect(box, 4, 4);
}

void TimelinePreviewView::requestPicture(PictureJob job) {
    if (m_pictureJobRunning) {
        m_waitingPicture = std::move(job);
        return;
    }
    m_pictureJobRunning = true;
    m_runningPictureFrame = job.frame.id;
    const TimelineImageCache::Decoder decoder = m_services.decoder;
    runWorkerJob<TimelineShownPicture>(
        m_pool, this,
        [decoder, job = std::move(job), target = pictureTarget()] {
            lowerTimelineWorkerPriority();
            TimelineShownPicture picture{job.frame.id, job.kind, job.source, {}, target};
            if (picture.source.isNull())
                picture.source = decoder(job.frame);
            picture.fitted = timelineFittedPicture(picture.source, target);
            return picture;
        },
        [this](WorkOutcome<TimelineShownPicture> outcome) { finishPicture(pictureOf(std::move(outcome))); });
}

void TimelinePreviewView::finishPicture(const TimelineShownPicture& picture) {
    m_pictureJobRunning = false;
    acceptPicture(picture);
    if (!m_waitingPicture || m_pictureJobRunning) {
        showEmptyLayerUnlessAPictureComes();
        return;
    }
    PictureJob waiting = *std::exchange(m_waitingPicture, std::nullopt);
    const bool better = (!showsOwnPicture() && !m_pendingPicture) ||
                        (showsOwnPicture() && m_shown.target != pictureTarget()) ||
                        (waiting.kind == TimelinePictureKind::stored && !hasStoredPicture());
    if (waiting.frame.id == m_currentFrameID && better)
        requestPicture(std::move(waiting));
    showEmptyLayerUnlessAPictureComes();
}

void TimelinePreviewView::acceptPicture(const TimelineShownPicture& picture) {
    if (picture.frameID != m_currentFrameID || picture.fitted.isNull())
        return;
    if (picture.kind == TimelinePictureKind::published && hasStoredPicture())
        return;
    if (picture.target != pictureTarget()) {
        requestPicture({*m_currentFrame, picture.kind, picture.source});
        return;
    }
    m_fittedPictures.insert(picture);
    const Date now = m_services.clock->now();
    const auto sinceSwap = m_lastSwap ? std::max(now - *m_lastSwap, Date::duration::zero()) : Date::duration::max();
    if (sinceSwap >= kPictureSwapInterval) {
        swapIn(picture);
        return;
    }
    m_pendingPicture = picture;
    if (m_swapTask && m_swapTask->isPending())
        return;
    QPointer<TimelinePreviewView> self(this);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kPictureSwapInterval - sinceSwap);
    m_swapTask = m_services.scheduler->schedule(wait, [self] {
        if (self)
            self->swapInPendingPicture();
    });
}

void TimelinePreviewView::swapInPendingPicture() {
    if (m_pendingPicture && m_pendingPicture->frameID == m_currentFrameID)
        swapIn(*m_pendingPicture);
    m_pendingPicture.reset();
}

void TimelinePreviewView::swapIn(const TimelineShownPicture& picture) {
    m_pendingPicture.reset();
    m_shown = picture;
    m_lastSwap = m_services.clock->now();
    layoutOverlay();
    updateSearchHighlights();
    update();
    if (m_liveTextDue && m_liveTextDue == m_currentFrameID)
        applyLiveText(*m_liveTextDue);
}

bool TimelinePreviewView::hasStoredPicture() const {
    return showsFullImage() || (m_pendingPicture && m_pendingPicture->kind == TimelinePictureKind::stored);
}

void TimelinePreviewView::requestFullImage(const QUuid& frameID) {
    if (!m_services.fullImageLoader)
        return;
    if (m_loadingFull) {
        m_waitingFull = frameID;
        return;
    }
    m_loadingFull = true;
    m_loadingFullFrame = frameID;
    std::weak_ptr<bool> alive = m_alive;
    m_services.fullImageLoader(frameID, [this, alive, frameID](QByteArray jpeg) {
        if (alive.expired())
            return;
        if (frameID != m_currentFrameID || jpeg.isEmpty()) {
            finishFullImage(frameID, {});
            return;
        }
        if (m_shown.fitted.isNull()) {
            // Nothing on screen: this picture shows at once rather than after a worker's turn.
            const TimelinePictureTarget target = pictureTarget();
            TimelineShownPicture picture{frameID, TimelinePictureKind::stored, {}, {}, target};
            picture.source.loadFromData(jpeg, "JPEG");
            picture.fitted = timelineFittedPicture(picture.source, target);
            finishFullImage(frameID, picture);
            return;
        }
        runWorkerJob<TimelineShownPicture>(
            m_pool, this,
            [frameID, jpeg = std::move(jpeg), target = pictureTarget()] {
                lowerTimelineWorkerPriority();
                TimelineShownPicture picture{frameID, TimelinePictureKind::stored, {}, {}, target};
                picture.source.loadFromData(jpeg, "JPEG");
                picture.fitted = timelineFittedPicture(picture.source, target);
                return picture;
            },
            [this, frameID](WorkOutcome<TimelineShownPicture> outcome) {
                finishFullImage(frameID, pictureOf(std::move(outcome)));
            });
    });
}

void TimelinePreviewView::finishFullImage(const QUuid& frameID, const TimelineShownPicture& picture) {
    m_loadingFull = false;
    if (frameID == m_currentFrameID)
        acceptPicture(picture);
    if (m_waitingFull) {
        const QUuid waiting = *std::exchange(m_waitingFull, std::nullopt);
        if (waiting == m_currentFrameID && !hasStoredPicture())
            requestFullImage(waiting);
    }
    showEmptyLayerUnlessAPictureComes();
}

} // namespace pastframe
