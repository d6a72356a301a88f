#pragma once

#include <QString>
#include <optional>

namespace pastframe::atspi::PrivateWindowMarkers {

// Whether a browser window's title marks it private: the shared private-window keywords, plus what
// Linux builds of two browsers put in the title instead ("InPrivate" in Edge, the word "Private" in
// Brave). The extra markers apply to their own browser only: "private" alone in another browser's
// title is usually a page's own title.
bool titleIndicatesPrivateWindow(const std::optional<QString>& title, const QString& bundleIdentifier);

} // namespace pastframe::atspi::PrivateWindowMarkers
