#pragma once

#include <QRectF>
#include <QString>
#include <QUuid>

namespace pastframe {

// One recognised text line. The rectangle is normalised to the image (0..1) with the
// origin at the lower left, as the recogniser reports it.
struct OCRRegion {
    QUuid id;
    QString text;
    QRectF normalizedRect;
    double confidence = 0;

    friend bool operator==(const OCRRegion& a, const OCRRegion& b) {
        return a.id == b.id && a.text == b.text && a.normalizedRect.x() == b.normalizedRect.x() &&
               a.normalizedRect.y() == b.normalizedRect.y() && a.normalizedRect.width() == b.normalizedRect.width() &&
               a.normalizedRect.height() == b.normalizedRect.height() && a.confidence == b.confidence;
    }
};

} // namespace pastframe
