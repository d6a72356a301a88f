#pragma once

#include "engine/MemoryFrame.h"
#include "timeline/model/TimelineSearchTextHighlight.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QRectF>
#include <QString>
#include <QUuid>

namespace pastframe {

// The highlights and focus rectangle of each frame for the query being shown, computed once per
// frame and query. It holds one query at a time: a different query empties it first. Safe from
// any thread; the lock is never held while a payload is computed, so the GUI thread never waits
// for the background precomputation.
class TimelineSearchPayloadCache {
public:
    struct Payload {
        QList<TimelineSearchTextHighlight> highlights;
        // Where a zoomed tile centres; the middle of the frame when nothing matches.
        QRectF focusRect;
    };

    static QRectF defaultFocusRect() { return QRectF(0.25, 0.25, 0.5, 0.5); }

    // Makes the query current (emptying the cache when it changes); called with the trimmed query
    // as soon as a search for it is about to run.
    void setCurrentQuery(const QString& query);
    // The payload of a frame for the query the caller shows. A payload computed while another
    // query became current is returned but not kept.
    Payload payload(const MemoryFrame& frame, const QString& query);
    // Fills the cache for the results of a search; run on a worker after each search.
    void precompute(const QList<MemoryFrame>& frames, const QString& query);

    QString currentQuery() const;
    qsizetype count() const;

private:
    struct Key {
        QUuid frameID;
        QString query;
        friend bool operator==(const Key&, const Key&) = default;
        friend size_t qHash(const Key& key, size_t seed = 0) { return qHashMulti(seed, key.frameID, key.query); }
    };
    // Under the lock: empties the entries when the query is not the current one.
    void makeCurrentLocked(const QString& query);

    mutable QMutex m_lock;
    QHash<Key, Payload> m_entries;
    QString m_currentQuery;
};

} // namespace pastframe
