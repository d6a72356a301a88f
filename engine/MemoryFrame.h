#pragma once

#include "engine/CaptureContext.h"
#include "engine/FrameSignature.h"
#include "engine/OCRRegion.h"
#include "engine/base/Date.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QUuid>

namespace pastframe {

// One captured and recognised frame. A frame fresh from the screen carries its decoded
// image; frames the store returns carry their thumbnail as JPEG bytes instead, so a long
// published history costs kilobytes per frame, and the timeline decodes on demand.
struct MemoryFrame {
    QUuid id;
    Date capturedAt;
    QString text;
    QList<OCRRegion> regions;
    QImage image;
    QByteArray thumbnailJPEG;
    FrameSignature signature;
    QString displayName;
    QSizeF pixelSize;
    CaptureContext context;

    // The picture to show: the decoded image when present, else the decoded thumbnail.
    QImage decodedImage() const {
        if (!image.isNull())
            return image;
        QImage decoded;
        if (!thumbnailJPEG.isEmpty())
            decoded.loadFromData(thumbnailJPEG, "JPEG");
        return decoded;
    }
};

} // namespace pastframe
