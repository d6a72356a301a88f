#pragma once

#include "engine/MemoryFrame.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QThreadPool>
#include <QUuid>
#include <functional>

namespace pastframe {

// Decoded frame pictures by frame id, so the preview can show a frame without decoding its JPEG
// on the GUI thread. Filled ahead of need by prefetches that decode on a pool of its own; read
// by id. Bounded by bytes (bytes per line times height), least recently used first out; an image
// larger than the bound on its own stays, alone. There is no removal: pictures of frames that
// leave the history go when the bound pushes them out.
class TimelineImageCache {
public:
    static constexpr qint64 kByteLimit = 268'435'456;

    // Turns a frame into the picture to keep; a null image means there is none (nothing is kept
    // and a later prefetch tries again). Runs on the decoding pool.
    using Decoder = std::function<QImage(const MemoryFrame&)>;

    struct Options {
        qint64 byteLimit = kByteLimit;
        Decoder decoder;          // decodeFrameImage when empty
        int maxDecodeThreads = 0; // the pool's default when 0
    };

    TimelineImageCache();
    explicit TimelineImageCache(Options options);
    // Waits for decodes still running.
    ~TimelineImageCache();
    TimelineImageCache(const TimelineImageCache&) = delete;
    TimelineImageCache& operator=(const TimelineImageCache&) = delete;

    // The decoded picture, made the most recently used; a null image on a miss (nothing starts).
    QImage cachedImage(const QUuid& frameID);
    // Schedules one decode job for the frames neither cached nor already being decoded. Fire and
    // forget: the pictures show up in later cachedImage calls. Recency of cached frames is kept.
    void prefetchImages(const QList<MemoryFrame>& frames);

    // The frame's picture (its own image, else its JPEG preview) in the premultiplied ARGB
    // layout the painter draws fastest, fully decoded. Null when there is none.
    static QImage decodeFrameImage(const MemoryFrame& frame);
    // What an image counts against the bound: bytes per line times height, at least 1.
    static qint64 imageCost(const QImage& image);

    // Blocks until every scheduled decode has finished.
    void waitForPendingDecodes();

    qint64 residentBytes() const;
    qint64 byteLimit() const { return m_byteLimit; }
    // Least recently used first.
    QList<QUuid> recencyOrder() const;
    bool isDecoding(const QUuid& frameID) const;

private:
    struct PrefetchItem {
        QUuid id;
        MemoryFrame frame;
    };
    void decodeImages(const QList<PrefetchItem>& items);
    // Both with m_lock held.
    void insert(const QImage& image, const QUuid& id);
    void touch(const QUuid& id);

    const qint64 m_byteLimit;
    const Decoder m_decoder;
    mutable QMutex m_lock;
    QHash<QUuid, QImage> m_images;
    QList<QUuid> m_lru;
    qint64 m_residentBytes = 0;
    QSet<QUuid> m_inFlight;
    // Last, so it is torn down (and its jobs finished) before the state they write.
    QThreadPool m_pool;
};

} // namespace pastframe
