#include "capture/whisper/WhisperThreadPool.h"

#include <algorithm>

namespace pastframe {

WhisperThreadPool::WhisperThreadPool(int threads) : m_size(std::max(1, threads)) {
    for (int i = 1; i < m_size; ++i)
        m_workers.emplace_back([this, i] { workerLoop(i); });
}

WhisperThreadPool::~WhisperThreadPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

namespace {

std::pair<int64_t, int64_t> partRange(int64_t count, int parts, int index) {
    const int64_t base = count / parts;
    const int64_t extra = count % parts;
    const int64_t begin = index * base + std::min<int64_t>(index, extra);
    return {begin, begin + base + (index < extra ? 1 : 0)};
}

} // namespace

void WhisperThreadPool::parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& fn) {
    if (count <= 0)
        return;
    const int64_t byGrain = std::max<int64_t>(1, count / std::max<int64_t>(1, grain));
    const int parts = static_cast<int>(std::min<int64_t>(m_size, byGrain));
    if (parts <= 1) {
        fn(0, count);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_task = &fn;
        m_count = count;
        m_parts = parts;
        m_pending = parts - 1;
        ++m_generation;
    }
    m_wake.notify_all();
    const auto [begin, end] = partRange(count, parts, 0);
    fn(begin, end);
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_pending == 0; });
    m_task = nullptr;
}

void WhisperThreadPool::workerLoop(int index) {
    uint64_t seen = 0;
    for (;;) {
        const std::function<void(int64_t, int64_t)>* task = nullptr;
        int64_t count = 0;
        int parts = 0;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop)
                return;
            seen = m_generation;
            if (index >= m_parts)
                continue;
            task = m_task;
            count = m_count;
            parts = m_parts;
        }
        const auto [begin, end] = partRange(count, parts, index);
        (*task)(begin, end);
        {
            std::lock_guard lock(m_mutex);
            --m_pending;
        }
        m_done.notify_one();
    }
}

} // namespace pastframe
