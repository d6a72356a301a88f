#include "engine/FramePreview.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>

namespace pastframe {

namespace {

QByteArray encodeJPEG(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(quality);
    writer.write(image.convertToFormat(QImage::Format_RGB32));
    return bytes;
}

QSize fitted(QSize size, int longestSide) {
    if (std::max(size.width(), size.height()) <= longestSide)
        return size;
    return size.scaled(longestSide, longestSide, Qt::KeepAspectRatio);
}

} // namespace

// A frame in the published list keeps a small JPEG preview only: no decoded picture, no full
// thumbnail, so thousands of frames cost kilobytes each.
MemoryFrame FramePreview::compactForPublication(MemoryFrame frame) {
    if (!frame.image.isNull()) {
        const QImage& image = frame.image;
        frame.thumbnailJPEG = encodeJPEG(
            image.scaled(fitted(image.size(), kLongestSide), Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
            kQuality);
        frame.image = QImage();
    } else if (frame.thumbnailJPEG.size() > kByteBudget) {
        QBuffer buffer(&frame.thumbnailJPEG);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "JPEG");
        // The JPEG decoder scales while decoding, which is much faster than decoding in full.
        reader.setScaledSize(fitted(reader.size(), kLongestSide));
        const QImage preview = reader.read();
        buffer.close();
        if (!preview.isNull())
            frame.thumbnailJPEG = encodeJPEG(preview, kQuality);
    }
    return frame;
}

void FramePreview::compactLoadedFrames(QList<MemoryFrame>& frames) {
    const bool needed = std::any_of(frames.cbegin(), frames.cend(), [](const MemoryFrame& frame) {
        return !frame.image.isNull() || frame.thumbnailJPEG.size() > kByteBudget;
    });
    if (!needed)
        return;
    QThreadPool pool;
    pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4));
    QtConcurrent::blockingMap(&pool, frames,
                              [](MemoryFrame& frame) { frame = compactForPublication(std::move(frame)); });
}

} // namespace pastframe
