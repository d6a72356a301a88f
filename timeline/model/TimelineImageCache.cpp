#include "timeline/model/TimelineImageCache.h"

#include "timeline/model/linux/TimelineWorkerPriority.h"
#include <QCoreApplication>
#include <QMutexLocker>

namespace pastframe {

TimelineImageCache::TimelineImageCache() : TimelineImageCache(Options{}) {}

TimelineImageCache::TimelineImageCache(Options options)
    : m_byteLimit(options.byteLimit),
      m_decoder(options.decoder ? std::move(options.decoder) : Decoder(&TimelineImageCache::decodeFrameImage)) {
    if (options.maxDecodeThreads > 0)
        m_pool.setMaxThreadCount(options.maxDecodeThreads);
}

TimelineImageCache::~TimelineImageCache() {
    m_pool.clear();
    m_pool.waitForDone();
}

TimelineImageCache& TimelineImageCache::shared() {
    static TimelineImageCache cache;
    // Decodes still running when the program quits end while the application object exists,
    // as the icon cache's reads do.
    [[maybe_unused]] static const bool endsWithTheApplication = [] {
        qAddPostRoutine([] {
            shared().m_pool.clear();
            shared().m_pool.waitForDone();
        });
        return true;
    }();
    return cache;
}

QImage TimelineImageCache::decodeFrameImage(const MemoryFrame& frame) {
    const QImage source = frame.decodedImage();
    if (source.isNull())
        return {};
    QImage decoded = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A conversion that could not allocate keeps the picture as it came.
    return decoded.isNull() ? source : decoded;
}

qint64 TimelineImageCache::imageCost(const QImage& image) {
    const qint64 cost = qint64(image.bytesPerLine()) * image.height();
    return cost < 2 ? 1 : cost;
}

QImage TimelineImageCache::cachedImage(const QUuid& frameID) {
    QMutexLocker locker(&m_lock);
    const auto found = m_images.constFind(frameID);
    if (found == m_images.constEnd())
        return {};
    touch(frameID);
    return *found;
}

void TimelineImageCache::prefetchImages(const QList<MemoryFrame>& frames) {
    QList<PrefetchItem> items;
    for (const MemoryFrame& frame : frames) {
        QMutexLocker locker(&m_lock);
        if (m_images.contains(frame.id) || m_inFlight.contains(frame.id))
            continue;
        m_inFlight.insert(frame.id);
        items.append({frame.id, frame});
    }
    if (items.isEmpty())
        return;
    m_pool.start([this, items = std::move(items)] {
        lowerTimelineWorkerPriority();
        decodeImages(items);
    });
}

void TimelineImageCache::decodeImages(const QList<PrefetchItem>& items) {
    for (const PrefetchItem& item : items) {
        const QImage image = m_decoder(item.frame);
        QMutexLocker locker(&m_lock);
        if (!image.isNull())
            insert(image, item.id);
        m_inFlight.remove(item.id);
    }
}

void TimelineImageCache::insert(const QImage& image, const QUuid& id) {
    const auto existing = m_images.constFind(id);
    if (existing != m_images.constEnd()) {
        m_residentBytes -= imageCost(*existing);
        m_lru.removeAll(id);
    }
    m_images.insert(id, image);
    m_lru.append(id);
    m_residentBytes += imageCost(image);
    while (m_residentBytes > m_byteLimit && m_lru.size() >= 2) {
        const QUuid oldest = m_lru.takeFirst();
        const auto evicted = m_images.constFind(oldest);
        if (evicted != m_images.constEnd()) {
            m_residentBytes -= imageCost(*evicted);
            m_images.erase(evicted);
        }
    }
}

void TimelineImageCache::touch(const QUuid& id) {
    const qsizetype index = m_lru.indexOf(id);
    if (index < 0)
        return;
    m_lru.remove(index);
    m_lru.append(id);
}

void TimelineImageCache::waitForPendingDecodes() {
    m_pool.waitForDone();
}

qint64 TimelineImageCache::residentBytes() const {
    QMutexLocker locker(&m_lock);
    return m_residentBytes;
}

QList<QUuid> TimelineImageCache::recencyOrder() const {
    QMutexLocker locker(&m_lock);
    return m_lru;
}

bool TimelineImageCache::isDecoding(const QUuid& frameID) const {
    QMutexLocker locker(&m_lock);
    return m_inFlight.contains(frameID);
}

} // namespace pastframe
