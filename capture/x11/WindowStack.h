#pragma once

#include "engine/ScreenLayout.h"

#include <QRect>
#include <QRegion>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace pastframe::x11 {

class XcbConnection;

// One mapped top-level window of the root: the window manager's frame (or the client itself when
// it is not reparented), its outer rectangle in root coordinates, and the identity of the
// application window inside it.
struct StackedWindow {
    uint32_t topLevel = 0;
    uint32_t client = 0;
    QRect rect;
    std::optional<QString> bundleIdentifier;
    std::optional<QString> title;

    friend bool operator==(const StackedWindow&, const StackedWindow&) = default;
};

// The viewable children of the root, bottom first (the server's stacking order). The frame's
// rectangle includes the decorations and the border, so the title bar goes with its window.
std::vector<StackedWindow> listStackedWindows(XcbConnection& connection);

// The parts of the windows matching `hide` that are visible: each window's rectangle minus every
// window stacked above it (of any application). Covering windows are never touched.
QRegion visibleRegionOf(const std::vector<StackedWindow>& bottomFirst,
                        const std::function<bool(const StackedWindow&)>& hide);

// The windows as the recogniser gets them: frontmost first, in the coordinates of the image grabbed
// from `screen` (root coordinates), each with what of it shows. Windows matching `hide` are left out
// and their visible parts go to `masked`; windows with nothing visible are left out.
ScreenLayout screenLayoutOf(const std::vector<StackedWindow>& bottomFirst, const QRect& screen,
                            const std::function<bool(const StackedWindow&)>& hide);

} // namespace pastframe::x11
