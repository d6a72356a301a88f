#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pastframe {

// A fixed set of worker threads that split one loop at a time. The calling thread takes part,
// so a pool of size 1 has no worker at all. Not re-entrant: one parallelFor at a time.
class WhisperThreadPool {
public:
    explicit WhisperThreadPool(int threads);
    ~WhisperThreadPool();
    WhisperThreadPool(const WhisperThreadPool&) = delete;
    WhisperThreadPool& operator=(const WhisperThreadPool&) = delete;

    int size() const { return m_size; }

    // Calls fn(begin, end) on contiguous parts of [0, count), at most one part per thread and
    // none smaller than `grain` (except the last).
    void parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& fn);

private:
    void workerLoop(int index);

    int m_size;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    const std::function<void(int64_t, int64_t)>* m_task = nullptr;
    int64_t m_count = 0;
    int m_parts = 0;
    int m_pending = 0;
    uint64_t m_generation = 0;
    bool m_stop = false;
};

} // namespace pastframe
