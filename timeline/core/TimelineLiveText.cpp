#include "timeline/core/TimelineLiveText.h"

#include <QStringList>
#include <algorithm>

namespace pastframe {

TimelineLiveTextAnalysis TimelineLiveTextAnalysis::of(const MemoryFrame& frame) {
    TimelineLiveTextAnalysis analysis;
    analysis.frameID = frame.id;
    for (const OCRRegion& region : frame.regions) {
        const QString text = region.text.trimmed();
        if (!text.isEmpty() && region.normalizedRect.isValid())
            analysis.lines.append({text, region.normalizedRect});
    }
    // Lines whose vertical middles lie within half a line of each other read as one row.
    std::stable_sort(analysis.lines.begin(), analysis.lines.end(), [](const auto& a, const auto& b) {
        const double middleA = a.normalizedRect.center().y();
        const double middleB = b.normalizedRect.center().y();
        const double tolerance = std::min(a.normalizedRect.height(), b.normalizedRect.height()) / 2;
        if (std::abs(middleA - middleB) > tolerance)
            return middleA > middleB;
        return a.normalizedRect.left() < b.normalizedRect.left();
    });
    return analysis;
}

QList<qsizetype> TimelineLiveTextAnalysis::linesTouching(const QRectF& normalizedBand) const {
    const QRectF band = normalizedBand.normalized();
    QList<qsizetype> touched;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRectF& line = lines[i].normalizedRect;
        if (band.left() <= line.right() && line.left() <= band.right() && band.top() <= line.bottom() &&
            line.top() <= band.bottom())
            touched.append(i);
    }
    return touched;
}

QString TimelineLiveTextAnalysis::text(const QList<qsizetype>& lineIndexes) const {
    QList<qsizetype> sorted = lineIndexes;
    std::sort(sorted.begin(), sorted.end());
    QStringList parts;
    for (qsizetype index : sorted)
        if (index >= 0 && index < lines.size())
            parts << lines[index].text;
    return parts.join(QLatin1Char('\n'));
}

std::optional<TimelineLiveTextAnalysis> TimelineLiveTextAnalysisCache::find(const QUuid& frameID) const {
    const auto it = m_analyses.constFind(frameID);
    if (it == m_analyses.cend())
        return std::nullopt;
    return *it;
}

void TimelineLiveTextAnalysisCache::insert(const TimelineLiveTextAnalysis& analysis) {
    if (m_analyses.contains(analysis.frameID))
        m_order.removeAll(analysis.frameID);
    m_analyses.insert(analysis.frameID, analysis);
    m_order.append(analysis.frameID);
    while (m_order.size() > kLimit)
        m_analyses.remove(m_order.takeFirst());
}

void TimelineLiveTextAnalysisCache::touch(const QUuid& frameID) {
    if (m_order.removeAll(frameID) > 0)
        m_order.append(frameID);
}

} // namespace pastframe
