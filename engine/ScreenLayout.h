#pragma once

#include <QList>
#include <QRect>
#include <QRegion>
#include <QString>

#include <optional>

namespace pastframe {

// One application window as it showed on a captured frame.
struct ScreenWindow {
    // The window with its decorations, in image pixels (origin top left); may reach past the image.
    QRect rect;
    // What of it was on screen: its rectangle minus the windows stacked above it, within the image.
    QRegion visible;
    std::optional<QString> bundleIdentifier;

    friend bool operator==(const ScreenWindow&, const ScreenWindow&) = default;
};

// Where the windows were on a captured frame, so that each can be read on its own. A layout
// without windows stands for a frame whose windows are unknown: it is read as one picture.
struct ScreenLayout {
    // Frontmost first. Windows that were cut out of the frame are not listed.
    QList<ScreenWindow> windows;
    // Pixels painted over because they belonged to windows that must never be recorded.
    QRegion masked;

    friend bool operator==(const ScreenLayout&, const ScreenLayout&) = default;
};

} // namespace pastframe
