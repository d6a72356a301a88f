#include "settings/AppExclusionEntry.h"

#include "engine/ApplicationExclusions.h"

#include <QCollator>
#include <algorithm>

namespace pastframe::AppExclusionEntries {

bool isSelectableApplication(const QString& identifier, const QString& name) {
    if (identifier.isEmpty())
        return false;
    const QString lowerName = name.toLower();
    for (const char* part : {"helper", "loginwindow", "widgetextension"})
        if (lowerName.contains(QLatin1String(part)))
            return false;
    return ApplicationExclusions::isAppBundleIdentifier(identifier);
}

int compareNames(const QString& a, const QString& b) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator.compare(a, b);
}

void sortByName(std::vector<AppExclusionEntry>& entries) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(entries.begin(), entries.end(),
                     [&collator](const auto& a, const auto& b) { return collator.compare(a.name, b.name) < 0; });
}

bool displayOrder(const AppExclusionEntry& a, const AppExclusionEntry& b, const QSet<QString>& excluded) {
    const ApplicationExclusions::ExcludedApplications matching(excluded);
    const bool aExcluded = matching.excludes(a.bundleID);
    const bool bExcluded = matching.excludes(b.bundleID);
    if (aExcluded != bExcluded)
        return aExcluded;
    return compareNames(a.name, b.name) < 0;
}

void sortForDisplay(std::vector<AppExclusionEntry>& entries, const QSet<QString>& excluded) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const ApplicationExclusions::ExcludedApplications matching(excluded);
    std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        const bool aExcluded = matching.excludes(a.bundleID);
        const bool bExcluded = matching.excludes(b.bundleID);
        if (aExcluded != bExcluded)
            return aExcluded;
        return collator.compare(a.name, b.name) < 0;
    });
}

} // namespace pastframe::AppExclusionEntries
