#include "timeline/core/TimelinePreviewView.h"

#include "timeline/core/TimelineLiveTextOverlay.h"
#include "timeline/core/TimelinePreviewGeometry.h"
#include "timeline/model/TimelineSearchPayloadCache.h"

#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

namespace pastframe {

namespace {

QColor systemYellow(double alpha) {
    return QColor::fromRgbF(1.0, 0.8, 0.0, alpha);
}

bool hasPicture(const MemoryFrame& frame) {
    return !frame.image.isNull() || !frame.thumbnailJPEG.isEmpty();
}

} // namespace

TimelinePreviewView::TimelinePreviewView(TimelineStripServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
    if (!m_services.imageCache)
        m_services.imageCache = &TimelineImageCache::shared();
    if (!m_services.payloadCache)
        m_services.payloadCache = &TimelineSearchPayloadCache::shared();
    if (!m_services.decoder)
        m_services.decoder = &TimelineImageCache::decodeFrameImage;
    Q_ASSERT(m_services.scheduler);
    m_pool.setMaxThreadCount(2);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_overlay = new TimelineLiveTextOverlay(this);
    layoutOverlay();
}

TimelinePreviewView::~TimelinePreviewView() {
    *m_alive = false;
    m_liveTextTask.reset();
    m_pool.waitForDone();
}

void TimelinePreviewView::showFrame(const MemoryFrame& frame) {
    if (m_currentFrameID == frame.id) {
        m_currentFrame = frame;
        updateSearchHighlights();
        return;
    }
    if (!displayedImage().isNull()) {
        m_staleImage = displayedImage();
        m_staleImageRect = imageRect();
    }
    const bool hadHighlights = !m_highlightRects.isEmpty();
    m_currentFrameID = frame.id;
    m_currentFrame = frame;
    m_overlay->setAnalysis(std::nullopt);
    m_fullImage = QImage();
    m_image = m_services.imageCache->cachedImage(frame.id);
    if (m_image.isNull()) {
        if (!frame.image.isNull())
            m_image = frame.image; // a frame fresh from the screen is decoded already
        else if (!frame.thumbnailJPEG.isEmpty())
            requestDecode(frame);
    }
    requestFullImage(frame.id);
    layoutOverlay();
    updateSearchHighlights();
    // While a stand-in shows without boxes, nothing on screen changes until the picture arrives.
    if (!m_image.isNull() || m_staleImage.isNull() || hadHighlights)
        update();

    if (std::optional<TimelineLiveTextAnalysis> cached = m_analysisCache.find(frame.id)) {
        m_overlay->setAnalysis(std::move(cached));
        m_analysisCache.touch(frame.id);
        return;
    }
    m_liveTextTask.reset();
    if (!hasPicture(frame))
        return;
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
    TimelineLiveTextAnalysis analysis = TimelineLiveTextAnalysis::of(*m_currentFrame);
    m_analysisCache.insert(analysis);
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

QRectF TimelinePreviewView::imageRect() const {
    const QRectF bounds = rect();
    if (!m_currentFrame)
        return bounds;
    QSizeF size = m_currentFrame->pixelSize;
    if (size.isEmpty())
        size = displayedImage().size();
    return timelineAspectFillRect(size, bounds);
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
    layoutOverlay();
    updateSearchHighlights();
}

void TimelinePreviewView::wheelEvent(QWheelEvent* event) {
    event->ignore();
}

void TimelinePreviewView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
    const QImage image = displayedImage();
    if (image.isNull()) {
        if (!m_staleImage.isNull())
            painter.drawImage(m_staleImageRect, m_staleImage);
        return; // boxes belong on the focused frame's own picture only
    }
    painter.drawImage(imageRect(), image);
    if (m_highlightRects.isEmpty())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(systemYellow(0.86), 1.5));
    painter.setBrush(systemYellow(0.36));
    for (const QRectF& box : m_highlightRects)
        painter.drawRoundedRect(box, 4, 4);
}

void TimelinePreviewView::requestDecode(const MemoryFrame& frame) {
    if (m_decoding) {
        m_waitingDecode = frame;
        return;
    }
    m_decoding = true;
    const TimelineImageCache::Decoder decoder = m_services.decoder;
    m_pool.start([this, decoder, frame] {
        QImage image = decoder(frame);
        QMetaObject::invokeMethod(
            this, [this, id = frame.id, image = std::move(image)] { finishDecode(id, image); }, Qt::QueuedConnection);
    });
}

void TimelinePreviewView::finishDecode(const QUuid& frameID, const QImage& image) {
    m_decoding = false;
    if (frameID == m_currentFrameID && m_image.isNull() && !image.isNull()) {
        m_image = image;
        m_staleImage = QImage();
        layoutOverlay();
        updateSearchHighlights();
        update();
    }
    if (m_waitingDecode) {
        const MemoryFrame waiting = *std::exchange(m_waitingDecode, std::nullopt);
        if (waiting.id == m_currentFrameID && m_image.isNull())
            requestDecode(waiting);
    }
}

void TimelinePreviewView::requestFullImage(const QUuid& frameID) {
    if (!m_services.fullImageLoader)
        return;
    if (m_loadingFull) {
        m_waitingFull = frameID;
        return;
    }
    m_loadingFull = true;
    std::weak_ptr<bool> alive = m_alive;
    m_services.fullImageLoader(frameID, [this, alive, frameID](QByteArray jpeg) {
        if (alive.expired())
            return;
        if (frameID != m_currentFrameID || jpeg.isEmpty()) {
            finishFullImage(frameID, QImage());
            return;
        }
        m_pool.start([this, frameID, jpeg = std::move(jpeg)] {
            QImage image;
            image.loadFromData(jpeg, "JPEG");
            if (!image.isNull())
                image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QMetaObject::invokeMethod(
                this, [this, frameID, image = std::move(image)] { finishFullImage(frameID, image); },
                Qt::QueuedConnection);
        });
    });
}

void TimelinePreviewView::finishFullImage(const QUuid& frameID, const QImage& image) {
    m_loadingFull = false;
    if (frameID == m_currentFrameID && !image.isNull()) {
        m_fullImage = image;
        m_staleImage = QImage();
        layoutOverlay();
        updateSearchHighlights();
        update();
    }
    if (m_waitingFull) {
        const QUuid waiting = *std::exchange(m_waitingFull, std::nullopt);
        if (waiting == m_currentFrameID && m_fullImage.isNull())
            requestFullImage(waiting);
    }
}

} // namespace pastframe
