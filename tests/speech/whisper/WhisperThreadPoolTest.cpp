// The pool that splits the engine's loops: every index exactly once, thread numbers a part may key
// scratch on, a part on every thread for set-up work, failures on the calling thread, and
// thousands of back-to-back loops of every width (the decoder's pattern), which is where a lost
// wake-up or a worker running a loop twice shows.
#include "speech/whisper/WhisperThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace pastframe;

namespace {

// Keeps a part busy for a while, in a loop the compiler may not drop.
void busyWork(int rounds) {
    volatile int sink = 0;
    for (int spin = 0; spin < rounds; ++spin)
        sink = sink + spin;
}

struct SplitCase {
    int threads;
    int64_t count;
    int64_t grain;
    int expectedParts;
};

TEST(WhisperThreadPoolTest, CoversEveryIndexOnceInPartsNoTwoOfThemOnOneThreadAtOnce) {
    const SplitCase cases[] = {
        {1, 1000, 1, 1},   {4, 1000, 1, 4}, {4, 3, 1, 3}, {4, 1000, 300, 3},
        {4, 100, 1000, 1}, {3, 8, 1, 3},    {8, 7, 1, 7}, {2, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.count << " items, grain " << c.grain);
        WhisperThreadPool pool(c.threads);
        std::vector<std::atomic<int>> visits(size_t(c.count));
        std::vector<std::atomic<bool>> busy(size_t(pool.size()));
        std::atomic<int> parts{0};
        pool.parallelParts(c.count, c.grain, [&](int thread, int64_t begin, int64_t end) {
            ASSERT_GE(thread, 0);
            ASSERT_LT(thread, pool.size());
            EXPECT_FALSE(busy[size_t(thread)].exchange(true)) << "thread " << thread << " runs two parts at once";
            parts.fetch_add(1);
            for (int64_t i = begin; i < end; ++i)
                visits[size_t(i)].fetch_add(1);
            busyWork(2000);
            busy[size_t(thread)].store(false);
        });
        for (int64_t i = 0; i < c.count; ++i)
            ASSERT_EQ(visits[size_t(i)].load(), 1) << "index " << i;
        EXPECT_EQ(parts.load(), c.expectedParts);
    }
}

TEST(WhisperThreadPoolTest, EmptyLoopCallsNothing) {
    WhisperThreadPool pool(3);
    int calls = 0;
    pool.parallelFor(0, 1, [&](int64_t, int64_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(WhisperThreadPoolTest, RunsSomethingOnEveryThreadOnce) {
    WhisperThreadPool pool(4);
    std::mutex mutex;
    std::set<int> parts;
    std::set<std::thread::id> threads;
    pool.onEveryThread([&](int part) {
        std::lock_guard lock(mutex);
        parts.insert(part);
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(parts, (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(threads.size(), 4u);
    EXPECT_TRUE(threads.count(std::this_thread::get_id()));
}

TEST(WhisperThreadPoolTest, ManyShortLoopsOfChangingWidthEachRunOnce) {
    // Loops of 1 to 5 parts one after another: workers left out of one loop must neither run it
    // nor miss the next one they belong to.
    WhisperThreadPool pool(4);
    std::atomic<int64_t> sum{0};
    int64_t expected = 0;
    for (int loop = 0; loop < 5000; ++loop) {
        const int64_t count = 1 + loop % 5;
        pool.parallelFor(count, 1, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i)
                sum.fetch_add(i + 1, std::memory_order_relaxed);
        });
        expected += count * (count + 1) / 2;
        ASSERT_EQ(sum.load(), expected) << "loop " << loop;
    }
}

TEST(WhisperThreadPoolTest, AFailingPartIsThrownToTheCallerOnceTheOthersHaveEnded) {
    WhisperThreadPool pool(3);
    for (const int64_t failing : {0, 1, 2}) { // whichever thread happens to run it
        SCOPED_TRACE(::testing::Message() << "part starting at " << failing);
        std::atomic<int> finished{0};
        EXPECT_THROW(pool.parallelFor(3, 1,
                                      [&](int64_t begin, int64_t) {
                                          if (begin == failing)
                                              throw std::runtime_error("this part fails");
                                          busyWork(100000);
                                          finished.fetch_add(1);
                                      }),
                     std::runtime_error);
        EXPECT_EQ(finished.load(), 2) << "the call returned while other parts still ran";
    }
    int64_t covered = 0;
    std::mutex mutex;
    pool.parallelFor(90, 1, [&](int64_t begin, int64_t end) {
        std::lock_guard lock(mutex);
        covered += end - begin;
    });
    EXPECT_EQ(covered, 90) << "the pool is still usable, and throws nothing left over";
}

TEST(WhisperThreadPoolTest, PoolsComeAndGoWithAndWithoutWork) {
    for (int round = 0; round < 200; ++round) {
        WhisperThreadPool pool(1 + round % 4);
        if (round % 2 == 0) {
            std::atomic<int> calls{0};
            pool.parallelFor(pool.size(), 1, [&](int64_t, int64_t) { calls.fetch_add(1); });
            ASSERT_EQ(calls.load(), pool.size());
        }
    }
}

} // namespace
