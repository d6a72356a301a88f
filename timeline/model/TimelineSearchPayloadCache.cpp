#include "timeline/model/TimelineSearchPayloadCache.h"

#include "timeline/model/TimelineSearchMatcher.h"

#include <QMutexLocker>

namespace pastframe {

void TimelineSearchPayloadCache::makeCurrentLocked(const QString& query) {
    if (query == m_currentQuery)
        return;
    if (!m_entries.isEmpty())
        m_entries.clear();
    m_currentQuery = query;
}

void TimelineSearchPayloadCache::setCurrentQuery(const QString& query) {
    QMutexLocker locker(&m_lock);
    makeCurrentLocked(query);
}

TimelineSearchPayloadCache::Payload TimelineSearchPayloadCache::payload(const MemoryFrame& frame,
                                                                        const QString& query) {
    const Key key{frame.id, query};
    {
        QMutexLocker locker(&m_lock);
        makeCurrentLocked(query);
        const auto found = m_entries.constFind(key);
        if (found != m_entries.constEnd())
            return *found;
    }
    TimelineSearchMatcher::FrameMatch match = TimelineSearchMatcher(query).match(frame);
    Payload computed{std::move(match.highlights), match.focusRect.value_or(defaultFocusRect())};
    QMutexLocker locker(&m_lock);
    if (m_currentQuery == query)
        m_entries.insert(key, computed);
    return computed;
}

void TimelineSearchPayloadCache::precompute(const QList<MemoryFrame>& frames, const QString& query) {
    const TimelineSearchMatcher matcher(query);
    for (const MemoryFrame& frame : frames) {
        const Key key{frame.id, query};
        {
            QMutexLocker locker(&m_lock);
            makeCurrentLocked(query);
            if (m_entries.contains(key))
                continue;
        }
        TimelineSearchMatcher::FrameMatch match = matcher.match(frame);
        Payload computed{std::move(match.highlights), match.focusRect.value_or(defaultFocusRect())};
        QMutexLocker locker(&m_lock);
        if (m_currentQuery == query)
            m_entries.insert(key, std::move(computed));
    }
}

QString TimelineSearchPayloadCache::currentQuery() const {
    QMutexLocker locker(&m_lock);
    return m_currentQuery;
}

qsizetype TimelineSearchPayloadCache::count() const {
    QMutexLocker locker(&m_lock);
    return m_entries.size();
}

} // namespace pastframe
