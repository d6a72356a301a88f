#pragma once

#include "tests/support/Images.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QString>

namespace pastframe::bench {

// A 1440x900 screen of text, as recorded frames look, scaled to the given width and encoded as
// JPEG at the given quality (the engine publishes 640 px previews; the store keeps 1440 px). The
// seed changes the side bar's colour and the text, so pictures differ.
inline QByteArray renderTextScreenJPEG(int width, int quality, int seed) {
    QImage image(1440, 900, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 250));
    QPainter painter(&image);
    painter.fillRect(0, 0, 260, 900, QColor(40 + seed % 50, 44, 52));
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    for (int line = 0; line < 40; ++line) {
        painter.setPen(line % 7 == 0 ? Qt::darkBlue : Qt::black);
        painter.drawText(290, 30 + line * 21,
                         QStringLiteral("Line %1 of frame %2: the quarterly figures, meeting notes and a few links")
                             .arg(line)
                             .arg(seed));
    }
    painter.end();
    return testing::jpegBytes(width == 1440 ? image : image.scaledToWidth(width, Qt::SmoothTransformation), quality);
}

} // namespace pastframe::bench
