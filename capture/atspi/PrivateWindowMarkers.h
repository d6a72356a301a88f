#pragma once

#include <QString>
#include <optional>

namespace pastframe::atspi::PrivateWindowMarkers {

// Whether a browser window's title marks it private: the shared private-window keywords (Edge's
// "InPrivate" among them), plus the word "Private" that Linux builds of Brave put in the title
// instead. That word counts for Brave only: "private" alone in another browser's title is usually
// a page's own title.
bool titleIndicatesPrivateWindow(const std::optional<QString>& title, const QString& bundleIdentifier);

} // namespace pastframe::atspi::PrivateWindowMarkers
