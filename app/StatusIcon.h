#pragma once

#include <QImage>
#include <QString>

namespace pastframe::StatusIcon {

// The tray image: an upper dot for screen capture and a lower one for audio, opaque while that
// capture runs and faint (alpha 0.28) while it does not, and the program's symbol (horizontal
// measurement lines) to their right. Drawn on a 32x18 logical canvas at `scale`.
QImage draw(bool screenRunning, bool audioRunning, qreal scale = 1.0);
// "Pastframe, screen recording active, audio recording inactive".
QString accessibilityLabel(bool screenRunning, bool audioRunning);

} // namespace pastframe::StatusIcon
