#include "engine/diagnostics/ReportQueue.h"

#include <algorithm>

namespace pastframe {

ReportQueue::ReportQueue(int capacity) : m_capacity(std::max(1, capacity)) {}

void ReportQueue::push(QJsonObject item) {
    std::lock_guard lock(m_mutex);
    while (static_cast<int>(m_items.size()) >= m_capacity) {
        m_items.pop_front();
        ++m_dropped;
    }
    m_items.push_back(std::move(item));
}

QList<QJsonObject> ReportQueue::take(int count) {
    std::lock_guard lock(m_mutex);
    QList<QJsonObject> batch;
    while (!m_items.empty() && batch.size() < count) {
        batch.append(std::move(m_items.front()));
        m_items.pop_front();
    }
    return batch;
}

int ReportQueue::size() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_items.size());
}

quint64 ReportQueue::droppedCount() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

} // namespace pastframe
