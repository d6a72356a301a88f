#pragma once

#include <QFont>

namespace pastframe {

// The strip's fonts in pixel sizes, so measuring and drawing agree whatever the screen's DPI.
inline QFont timelineTranscriptFont() {
    QFont font;
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

inline QFont timelinePlayheadLabelFont() {
    QFont font;
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace pastframe
