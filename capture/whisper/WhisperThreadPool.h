#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <type_traits>
#include <vector>

namespace pastframe {

// A fixed set of worker threads that split one loop at a time. The calling thread takes part,
// so a pool of size 1 has no worker at all. Not re-entrant: one parallelFor at a time.
//
// The decoder hands the pool dozens of small loops per token, each a few microseconds long, so
// waiting threads spin for a short while before they sleep: a hand-off between two loops then
// costs a cache line instead of a futex wake-up. Longer gaps (between chunks, or the sampling
// between two tokens) still end in a sleep.
class WhisperThreadPool {
public:
    // At most kMaxThreads.
    explicit WhisperThreadPool(int threads);
    ~WhisperThreadPool();
    WhisperThreadPool(const WhisperThreadPool&) = delete;
    WhisperThreadPool& operator=(const WhisperThreadPool&) = delete;

    static constexpr int kMaxThreads = 64;

    int size() const { return m_size; }

    // Calls fn(begin, end) on contiguous parts of [0, count), at most one part per thread and
    // none smaller than `grain` (except the last).
    template <typename Fn> void parallelFor(int64_t count, int64_t grain, Fn&& fn) {
        parallelParts(count, grain, [&fn](int, int64_t begin, int64_t end) { fn(begin, end); });
    }

    // The same, telling each call which part it runs: parts are numbered from 0 and no two run
    // at once with the same number, so a part may use per-part scratch of size() entries.
    template <typename Fn> void parallelParts(int64_t count, int64_t grain, Fn&& fn) {
        using Callable = std::remove_reference_t<Fn>;
        run(count, grain,
            Task{const_cast<void*>(static_cast<const void*>(&fn)),
                 [](void* callable, int part, int64_t begin, int64_t end) {
                     (*static_cast<Callable*>(callable))(part, begin, end);
                 }});
    }

    // Calls fn(part) once on every thread of the pool, the caller included (part 0).
    template <typename Fn> void onEveryThread(Fn&& fn) {
        parallelParts(m_size, 1, [&fn](int part, int64_t, int64_t) { fn(part); });
    }

private:
    struct Task {
        void* callable = nullptr;
        void (*invoke)(void*, int, int64_t, int64_t) = nullptr;
    };

    void run(int64_t count, int64_t grain, Task task);
    void workerLoop(int index);

    int m_size;
    std::vector<std::thread> m_workers;
    // The current loop: a generation count in the high bits and its number of parts in the low
    // byte, so a worker reads which loop it is and whether it takes part in one load. m_task and
    // m_count belong to that generation; they change only once every part of it has ended.
    alignas(64) std::atomic<uint32_t> m_job{0};
    alignas(64) std::atomic<int> m_pending{0};
    alignas(64) Task m_task;
    int64_t m_count = 0;
    std::atomic<bool> m_stop{false};
};

} // namespace pastframe
