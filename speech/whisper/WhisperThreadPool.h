#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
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
// between two tokens) still end in a sleep. A loop's parts are fixed by its size, so the
// results do not depend on timing, but any thread takes the next part not yet taken: a worker
// the system has not scheduled yet does not hold the others up.
class WhisperThreadPool {
public:
    // At most kMaxThreads.
    explicit WhisperThreadPool(int threads);
    ~WhisperThreadPool();
    WhisperThreadPool(const WhisperThreadPool&) = delete;
    WhisperThreadPool& operator=(const WhisperThreadPool&) = delete;

    static constexpr int kMaxThreads = 64;

    int size() const { return m_size; }

    // Calls fn(begin, end) on contiguous parts of [0, count), at most as many parts as threads
    // and none smaller than `grain` (except the last). When a part throws, the other parts still
    // run, and then the first failure is thrown here.
    template <typename Fn> void parallelFor(int64_t count, int64_t grain, Fn&& fn) {
        parallelParts(count, grain, [&fn](int, int64_t begin, int64_t end) { fn(begin, end); });
    }

    // The same, telling each call which thread of the pool runs it (0 to size() - 1, 0 being the
    // caller), so a part may use per-thread scratch.
    template <typename Fn> void parallelParts(int64_t count, int64_t grain, Fn&& fn) {
        using Callable = std::remove_reference_t<Fn>;
        run(count, grain, Binding::anyThread,
            Task{const_cast<void*>(static_cast<const void*>(&fn)),
                 [](void* callable, int part, int64_t begin, int64_t end) {
                     (*static_cast<Callable*>(callable))(part, begin, end);
                 }});
    }

    // Calls fn(part) once on every thread of the pool, the caller included (part 0).
    template <typename Fn> void onEveryThread(Fn&& fn) {
        auto each = [&fn](int thread, int64_t, int64_t) { fn(thread); };
        run(m_size, 1, Binding::partPerThread, Task{&each, [](void* callable, int thread, int64_t begin, int64_t end) {
                                                        (*static_cast<decltype(each)*>(callable))(thread, begin, end);
                                                    }});
    }

private:
    struct Task {
        void* callable = nullptr;
        void (*invoke)(void*, int, int64_t, int64_t) = nullptr;
    };

    enum class Binding { anyThread, partPerThread };

    void run(int64_t count, int64_t grain, Binding binding, Task task);
    void runPart(int thread, int part, int parts);
    void takeParts(int thread);
    void workerLoop(int index);

    int m_size;
    std::vector<std::thread> m_workers;
    // The current loop: a generation count in the high bits, whether each thread runs its own
    // part, and the number of parts in the low byte. m_task and m_count belong to it and change
    // only once all its parts have ended.
    alignas(64) std::atomic<uint32_t> m_job{0};
    // The job word in the high half and the next part to take in the low half: a claim is one
    // fetch_add, and a claim that comes late for its loop lands in the next loop, whose word it
    // then reads.
    alignas(64) std::atomic<uint64_t> m_claims{0};
    alignas(64) std::atomic<int> m_done{0};
    alignas(64) Task m_task;
    int64_t m_count = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::exception_ptr m_failure;
};

} // namespace pastframe
