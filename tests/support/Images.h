#pragma once

#include <QColor>
#include <QImage>

namespace pastframe::testing {

inline QImage solidImage(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

} // namespace pastframe::testing
