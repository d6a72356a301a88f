#pragma once

#include <QImage>
#include <QString>
#include <optional>

namespace pastframe {

// An installed application as the visuals cache needs it.
struct TimelineInstalledApplication {
    QString appPath;                        // the file that describes it
    std::optional<double> modificationTime; // of that file, seconds since 1970
    std::optional<QString> version;
    QString iconName; // as the application names it: a theme name or an absolute path
};

// Finds installed applications by the identifier frames carry and loads their icons. Both
// operations touch the disk and run off the GUI thread; implementations are safe to call from
// several threads.
class TimelineApplicationLocating {
public:
    virtual ~TimelineApplicationLocating() = default;
    // The application an identifier names; nothing when none is installed.
    virtual std::optional<TimelineInstalledApplication> application(const QString& bundleIdentifier) const = 0;
    // The application's own icon; a null image when it cannot be loaded.
    virtual QImage icon(const TimelineInstalledApplication& application) const = 0;
    // What stands for an installed application whose own icon cannot be loaded.
    virtual QImage genericIcon() const = 0;
};

} // namespace pastframe
