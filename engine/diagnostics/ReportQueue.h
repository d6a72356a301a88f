#pragma once

#include <QJsonObject>
#include <QList>
#include <deque>
#include <mutex>

namespace pastframe {

// The items waiting to be sent. Bounded: when it is full the oldest item goes and is counted,
// so a slow or absent reporting service never makes the program block or grow.
class ReportQueue {
public:
    explicit ReportQueue(int capacity);

    void push(QJsonObject item);
    // Takes up to `count` of the oldest items.
    QList<QJsonObject> take(int count);
    int size() const;
    int capacity() const { return m_capacity; }
    quint64 droppedCount() const;

private:
    const int m_capacity;
    mutable std::mutex m_mutex;
    std::deque<QJsonObject> m_items;
    quint64 m_dropped = 0;
};

} // namespace pastframe
