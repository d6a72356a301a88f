#pragma once

#include <QColor>
#include <QRect>
#include <optional>

namespace pastframe::TrayPanelColors {

// The foreground colour the X tray host announces for its icons (_NET_SYSTEM_TRAY_COLORS on the
// owner of _NET_SYSTEM_TRAY_S<n>), when there is a tray host on Qt's display and it sets one.
std::optional<QColor> announcedForeground();

// The panel's colour around the icon at `iconGeometry` (screen pixels): the icon's corners, which
// it leaves transparent, read from the screen. Nothing when the area cannot be read.
std::optional<QColor> colourBehind(const QRect& iconGeometry);

} // namespace pastframe::TrayPanelColors
