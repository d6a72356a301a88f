#pragma once

#include <QSet>
#include <QString>
#include <vector>

namespace pastframe {

// One application the user can exclude from capture. The identifier is what capture knows the
// application's windows by: the WM_CLASS class, which a .desktop file names as StartupWMClass.
struct AppExclusionEntry {
    QString bundleID;
    QString name;
    // The .desktop file, or empty for a running application that has none.
    QString path;
    // A freedesktop icon name or an absolute image path; empty when there is none.
    QString iconName;

    friend bool operator==(const AppExclusionEntry&, const AppExclusionEntry&) = default;
};

namespace AppExclusionEntries {

// False for helpers, login windows and widget extensions, by name or identifier.
bool isSelectableApplication(const QString& identifier, const QString& name);
// Compares names ignoring case, in the user's locale: negative when a goes first.
int compareNames(const QString& a, const QString& b);
// Stable sort by name.
void sortByName(std::vector<AppExclusionEntry>& entries);
// Excluded applications first, then by name.
bool displayOrder(const AppExclusionEntry& a, const AppExclusionEntry& b, const QSet<QString>& excluded);
// Stable sort in display order.
void sortForDisplay(std::vector<AppExclusionEntry>& entries, const QSet<QString>& excluded);

} // namespace AppExclusionEntries
} // namespace pastframe
