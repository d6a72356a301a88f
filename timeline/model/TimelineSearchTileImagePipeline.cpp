#include "timeline/model/TimelineSearchTileImagePipeline.h"

#include "engine/WorkerJob.h"

#include <QMutexLocker>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace pastframe {

namespace {

qint64 tileCost(const QImage& image) {
    return qint64(image.width()) * image.height() * 4;
}

QImage renderFrameTile(const MemoryFrame& frame, const QRectF& focusRect, QSizeF tileSize) {
    return TimelineSearchTileImagePipeline::renderFocusedTile(frame.decodedImage(), frame.pixelSize, focusRect,
                                                              tileSize.width(), tileSize.height());
}

} // namespace

TimelineSearchTileImagePipeline::TimelineSearchTileImagePipeline(QObject* parent)
    : TimelineSearchTileImagePipeline(Renderer(&renderFrameTile), parent) {}

TimelineSearchTileImagePipeline::TimelineSearchTileImagePipeline(Renderer renderer, QObject* parent)
    : QObject(parent), m_renderer(std::move(renderer)) {}

TimelineSearchTileImagePipeline::~TimelineSearchTileImagePipeline() {
    m_pool.clear();
    m_pool.waitForDone();
}

QFuture<QImage> TimelineSearchTileImagePipeline::image(const MemoryFrame& frame, const Request& request,
                                                       const PictureLoader& loader) {
    if (QImage cached = cachedImage(request); !cached.isNull())
        return QtFuture::makeReadyFuture(cached);
    // A finished entry is one whose loader dropped its callback: that render is over, start anew.
    const auto running = m_tasks.constFind(request);
    if (running != m_tasks.constEnd() && !running->isFinished())
        return *running;
    auto promise = std::make_shared<QPromise<QImage>>();
    promise->start();
    QFuture<QImage> task = promise->future();
    m_tasks.insert(request, task);
    if (!loader) {
        render(frame, request, std::move(promise));
        return task;
    }
    loader(frame.id, [self = QPointer<TimelineSearchTileImagePipeline>(this), frame, request,
                      promise = std::move(promise)](QByteArray stored) mutable {
        if (!self)
            return;
        MemoryFrame source = frame;
        if (!stored.isEmpty()) {
            source.image = QImage();
            source.thumbnailJPEG = std::move(stored);
        }
        self->render(source, request, std::move(promise));
    });
    return task;
}

void TimelineSearchTileImagePipeline::render(const MemoryFrame& frame, const Request& request,
                                             std::shared_ptr<QPromise<QImage>> promise) {
    const QRectF focus = request.focusRect();
    const QSizeF tileSize(request.pixelWidth, request.pixelHeight);
    runWorkerJob<QImage>(
        m_pool, this, [renderer = m_renderer, frame, focus, tileSize] { return renderer(frame, focus, tileSize); },
        [this, request, promise = std::move(promise)](WorkOutcome<QImage> outcome) {
            m_tasks.remove(request);
            if (outcome.error) {
                promise->setException(outcome.error);
            } else {
                if (!outcome.value->isNull())
                    store(request, *outcome.value);
                promise->addResult(*outcome.value);
            }
            promise->finish();
        });
}

QImage TimelineSearchTileImagePipeline::cachedImage(const Request& request) {
    QMutexLocker locker(&m_cacheLock);
    const auto found = m_cache.constFind(request);
    if (found == m_cache.constEnd())
        return {};
    m_recency.removeOne(request);
    m_recency.append(request);
    return *found;
}

void TimelineSearchTileImagePipeline::store(const Request& request, const QImage& image) {
    QMutexLocker locker(&m_cacheLock);
    if (const auto old = m_cache.constFind(request); old != m_cache.constEnd()) {
        m_cost -= tileCost(*old);
        m_recency.removeOne(request);
    }
    m_cache.insert(request, image);
    m_recency.append(request);
    m_cost += tileCost(image);
    // The newest tile stays even when it alone is over the cost limit.
    while ((m_cost > kCostLimit || m_recency.size() > kCountLimit) && m_recency.size() >= 2) {
        const Request oldest = m_recency.takeFirst();
        m_cost -= tileCost(m_cache.take(oldest));
    }
}

qsizetype TimelineSearchTileImagePipeline::cachedCount() const {
    QMutexLocker locker(&m_cacheLock);
    return m_cache.size();
}

qint64 TimelineSearchTileImagePipeline::cachedCost() const {
    QMutexLocker locker(&m_cacheLock);
    return m_cost;
}

double TimelineSearchTileImagePipeline::tileZoom(const QRectF& focusRect) {
    const double raw = std::min(0.62 / std::max(0.055, focusRect.height()), 0.82 / std::max(0.08, focusRect.width()));
    return raw < 2.2 ? 2.2 : std::min(raw, 6.0);
}

TimelineTileRect TimelineSearchTileImagePipeline::focusedTileRect(QSizeF imageSize, const QRectF& focusRect,
                                                                  QSizeF canvasSize) {
    const double imageAspect = std::max(imageSize.width() / std::max(imageSize.height(), 1.0), 0.1);
    const double canvasAspect = canvasSize.width() / std::max(canvasSize.height(), 1.0);
    double filledWidth = canvasSize.width();
    double filledHeight = canvasSize.width() / imageAspect;
    if (imageAspect > canvasAspect) {
        filledHeight = canvasSize.height();
        filledWidth = canvasSize.height() * imageAspect;
    }
    const double zoom = tileZoom(focusRect);
    TimelineTileRect rect{filledWidth * zoom, filledHeight * zoom, 0, 0};
    if (rect.width <= canvasSize.width() || rect.height <= canvasSize.height())
        return rect;
    // Focus y grows upwards, canvas y downwards.
    const double x = 0.5 * canvasSize.width() - focusRect.center().x() * rect.width;
    const double y = 0.5 * canvasSize.height() - (1.0 - focusRect.center().y()) * rect.height;
    rect.x = std::min(std::max(x, canvasSize.width() - rect.width), 0.0);
    rect.y = std::min(std::max(y, canvasSize.height() - rect.height), 0.0);
    return rect;
}

QImage TimelineSearchTileImagePipeline::renderFocusedTile(const QImage& image, QSizeF imagePixelSize,
                                                          const QRectF& focusRect, double pixelWidth,
                                                          double pixelHeight) {
    // A size that is not a number draws the smallest canvas; a huge one is held where the int
    // stays safe, and the canvas allocation then fails into the whole-picture fallback.
    const auto canvasSide = [](double side) {
        return std::isfinite(side) ? int(std::clamp(std::round(side), 1.0, 1'000'000.0)) : 1;
    };
    const int canvasWidth = canvasSide(pixelWidth);
    const int canvasHeight = canvasSide(pixelHeight);
    if (image.isNull())
        return {};
    QImage canvas(canvasWidth, canvasHeight, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return image;
    canvas.fill(Qt::transparent);
    const QSizeF geometrySize(imagePixelSize.width() > 0 ? imagePixelSize.width() : image.width(),
                              imagePixelSize.height() > 0 ? imagePixelSize.height() : image.height());
    const TimelineTileRect drawn = focusedTileRect(geometrySize, focusRect, QSizeF(canvasWidth, canvasHeight));
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(drawn.x, drawn.y, drawn.width, drawn.height), image);
    painter.end();
    return canvas;
}

} // namespace pastframe
