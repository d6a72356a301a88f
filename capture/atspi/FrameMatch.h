#pragma once

#include <QRect>
#include <QString>
#include <optional>
#include <vector>

namespace pastframe::atspi {

// One top-level object (frame) of a browser's accessibility tree, as far as matching needs it.
struct FrameCandidate {
    std::optional<QString> name;
    QRect extents; // in screen coordinates; empty when the browser did not say
    bool defunct = false;
};

// Which of a browser's frames is the X11 window with this title and geometry (root coordinates,
// empty when unknown). A frame fits by geometry when its extents are the window's (within a few
// pixels), and by name when its name begins with the window's title: browsers add to the name what
// they leave out of the title (Chromium's " (Incognito)"); the marks of the writing direction do
// not count, since a browser in a right-to-left language sets them differently in the two. A frame
// fitting both ways wins; failing that, the only frame fitting one way when none fits the other.
// Two frames fitting equally well (two windows on the same spot showing the same page) cannot be
// told apart: nullopt, as for none.
std::optional<size_t> matchFrame(const std::vector<FrameCandidate>& frames, const std::optional<QString>& title,
                                 const QRect& geometry);

} // namespace pastframe::atspi
