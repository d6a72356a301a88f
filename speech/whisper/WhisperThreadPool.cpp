#include "speech/whisper/WhisperThreadPool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace pastframe {

namespace {

constexpr uint32_t kPartsMask = 0xff;
constexpr uint32_t kBoundFlag = 0x100;
constexpr uint32_t kGenerationStep = 0x200;

// Long enough to cover the calling thread's own work between two loops of a decoder step
// (a layer norm, a residual: a few microseconds), short enough that the sampling between two
// tokens, and any idle time, is spent asleep.
constexpr auto kSpin = std::chrono::microseconds(50);

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins while `unchanged(value)` holds for a load of `word`, for kSpin at most, then sleeps on
// the word. Returns the first value for which it does not hold.
template <typename T, typename Unchanged> T awaitChange(const std::atomic<T>& word, Unchanged unchanged) {
    T value = word.load(std::memory_order_acquire);
    if (!unchanged(value))
        return value;
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int round = 1;; ++round) {
        relax();
        value = word.load(std::memory_order_acquire);
        if (!unchanged(value))
            return value;
        if (round % 64 == 0 && std::chrono::steady_clock::now() > until)
            break;
    }
    for (;;) {
        word.wait(value, std::memory_order_acquire);
        value = word.load(std::memory_order_acquire);
        if (!unchanged(value))
            return value;
    }
}

std::pair<int64_t, int64_t> partRange(int64_t count, int parts, int index) {
    const int64_t base = count / parts;
    const int64_t extra = count % parts;
    const int64_t begin = index * base + std::min<int64_t>(index, extra);
    return {begin, begin + base + (index < extra ? 1 : 0)};
}

} // namespace

WhisperThreadPool::WhisperThreadPool(int threads) : m_size(std::clamp(threads, 1, kMaxThreads)) {
    for (int i = 1; i < m_size; ++i)
        m_workers.emplace_back([this, i] { workerLoop(i); });
}

WhisperThreadPool::~WhisperThreadPool() {
    m_stop.store(true, std::memory_order_relaxed);
    m_job.fetch_add(kGenerationStep, std::memory_order_release);
    m_job.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

void WhisperThreadPool::run(int64_t count, int64_t grain, Binding binding, Task task) {
    if (count <= 0)
        return;
    const int64_t byGrain = std::max<int64_t>(1, count / std::max<int64_t>(1, grain));
    const int parts = static_cast<int>(std::min<int64_t>(m_size, byGrain));
    if (parts <= 1) {
        task.invoke(task.callable, 0, 0, count);
        return;
    }
    m_task = task;
    m_count = count;
    m_done.store(0, std::memory_order_relaxed);
    const uint32_t job = ((m_job.load(std::memory_order_relaxed) + kGenerationStep) & ~(kPartsMask | kBoundFlag)) |
                         (binding == Binding::partPerThread ? kBoundFlag : 0) | uint32_t(parts);
    m_claims.store(uint64_t(job) << 32, std::memory_order_release);
    m_job.store(job, std::memory_order_release);
    m_job.notify_all();

    if (binding == Binding::partPerThread)
        runPart(0, 0, parts);
    else
        takeParts(0);
    // The workers still use the task and what it refers to: a failure is thrown once they end.
    awaitChange(m_done, [parts](int done) { return done != parts; });
    if (m_failed.load(std::memory_order_acquire)) {
        m_failed.store(false, std::memory_order_relaxed);
        std::rethrow_exception(std::exchange(m_failure, nullptr));
    }
}

void WhisperThreadPool::runPart(int thread, int part, int parts) {
    const auto [begin, end] = partRange(m_count, parts, part);
    try {
        m_task.invoke(m_task.callable, thread, begin, end);
    } catch (...) {
        if (!m_failed.exchange(true, std::memory_order_acq_rel))
            m_failure = std::current_exception();
    }
    if (m_done.fetch_add(1, std::memory_order_acq_rel) + 1 == parts && thread != 0)
        m_done.notify_one();
}

void WhisperThreadPool::takeParts(int thread) {
    for (;;) {
        const uint64_t claim = m_claims.fetch_add(1, std::memory_order_acq_rel);
        const uint32_t claimedJob = uint32_t(claim >> 32);
        const int parts = int(claimedJob & kPartsMask);
        const int part = int(uint32_t(claim));
        // A claim that comes late may land in a later loop: it is a part of that one.
        if ((claimedJob & kBoundFlag) != 0 || part >= parts)
            return;
        runPart(thread, part, parts);
    }
}

void WhisperThreadPool::workerLoop(int index) {
    // The value m_job is constructed with: a loop started before this thread runs is not missed.
    uint32_t seen = 0;
    for (;;) {
        seen = awaitChange(m_job, [seen](uint32_t job) { return job == seen; });
        if (m_stop.load(std::memory_order_relaxed))
            return;
        if ((seen & kBoundFlag) != 0) {
            const int parts = int(seen & kPartsMask);
            if (index < parts)
                runPart(index, index, parts);
        } else {
            takeParts(index);
        }
    }
}

} // namespace pastframe
