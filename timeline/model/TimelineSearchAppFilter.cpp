#include "timeline/model/TimelineSearchAppFilter.h"

#include "timeline/model/TimelineAppIdentity.h"
#include "timeline/model/TimelineCanonicalText.h"

#include <QCollator>
#include <QHash>
#include <algorithm>

namespace pastframe {

namespace {

const QString kUnknown = QStringLiteral("Unknown");

struct Tally {
    qsizetype count = 0;
    QString name;
    bool hasRealName = false;
    std::optional<QString> bundleIdentifier;
};

QString keyFor(const std::optional<QString>& bundleIdentifier, const QString& name) {
    if (bundleIdentifier && !bundleIdentifier->isEmpty())
        return QStringLiteral("bundle:") + canonicallyComposed(*bundleIdentifier);
    return QStringLiteral("name:") + canonicallyComposed(name);
}

void count(QHash<QString, Tally>& tallies, QList<QString>& order, const std::optional<QString>& bundleIdentifier,
           const QString& name, bool isRealName) {
    const QString key = keyFor(bundleIdentifier, name);
    auto found = tallies.find(key);
    if (found == tallies.end()) {
        found = tallies.insert(key, Tally{});
        order.append(key);
    }
    ++found->count;
    // A later result without a name ("Unknown") must not rename an application that has one.
    if (!found->hasRealName) {
        found->name = name;
        found->hasRealName = isRealName;
    }
    found->bundleIdentifier = bundleIdentifier;
}

} // namespace

QList<TimelineSearchAppFilter> appFilters(const QList<MemoryFrame>& frames, const QList<PersistedAudioChunk>& chunks) {
    QHash<QString, Tally> tallies;
    QList<QString> order;
    for (const MemoryFrame& frame : frames) {
        const QString name = timelineAppName(frame);
        const bool real = (frame.context.appName && !frame.context.appName->isEmpty()) || !frame.displayName.isEmpty();
        count(tallies, order, frame.context.appBundleIdentifier, name, real);
    }
    for (const PersistedAudioChunk& chunk : chunks) {
        const bool real = chunk.context.appName && !chunk.context.appName->isEmpty();
        count(tallies, order, chunk.context.appBundleIdentifier, real ? *chunk.context.appName : kUnknown, real);
    }

    QList<TimelineSearchAppFilter> filters;
    filters.reserve(order.size());
    for (const QString& key : std::as_const(order)) {
        const Tally& tally = tallies[key];
        filters.append({key, tally.name, tally.bundleIdentifier, tally.count});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(filters.begin(), filters.end(), [&collator](const auto& a, const auto& b) {
        if (a.count != b.count)
            return a.count > b.count;
        if (const int byName = collator.compare(a.appName, b.appName); byName != 0)
            return byName < 0;
        return a.id < b.id;
    });
    return filters;
}

} // namespace pastframe
