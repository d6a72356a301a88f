#pragma once

// The window layout of a screenshot as text, so that a PNG and what the capturer knew of its
// windows can be kept side by side and handed to the recogniser again:
//
//   window X Y WIDTH HEIGHT [CLASS]     one per window, frontmost first (rectangle with decorations)
//   masked X Y WIDTH HEIGHT             pixels painted over for privacy
//
// Each window's visible part is its rectangle minus the windows listed before it and the masked
// areas, within the image: what the capturer computes from the stacking order.
#include "engine/ScreenLayout.h"

#include <QSize>
#include <QStringList>

#include <optional>

namespace pastframe::bench {

QString formatScreenLayout(const ScreenLayout& layout);
// nullopt and `error` set on a malformed line.
std::optional<ScreenLayout> parseScreenLayout(const QString& text, QSize imageSize, QString* error);
// One "--window X,Y,W,H[,CLASS]" / "--masked X,Y,W,H" option's value as a layout line.
QString layoutLineFromOption(const QString& kind, const QString& value);

} // namespace pastframe::bench
