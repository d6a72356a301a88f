// Measures how fast this machine streams memory into the cores, read-only, with 1 to N threads:
// the floor under the speech decoder, whose every token reads all of the decoder's weights, the
// vocabulary projection and the cross-attention memory once.
//
//   bench_bandwidth [--megabytes N] [--threads N...] [--rounds N]
//
// Each thread sums its own contiguous share of one buffer (much larger than the last-level
// cache), 8 floats at a time with four independent accumulators, so the loads, not the adds,
// set the pace. Prints the best of --rounds passes for each thread count, in GB/s.
#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

#if defined(__x86_64__)
__attribute__((target("avx2"))) float sumFloats(const float* values, size_t count) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        a0 = _mm256_add_ps(a0, _mm256_loadu_ps(values + i));
        a1 = _mm256_add_ps(a1, _mm256_loadu_ps(values + i + 8));
        a2 = _mm256_add_ps(a2, _mm256_loadu_ps(values + i + 16));
        a3 = _mm256_add_ps(a3, _mm256_loadu_ps(values + i + 24));
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
    float sum = 0.0f;
    for (const float lane : lanes)
        sum += lane;
    for (; i < count; ++i)
        sum += values[i];
    return sum;
}
#else
float sumFloats(const float* values, size_t count) {
    float sum = 0.0f;
    for (size_t i = 0; i < count; ++i)
        sum += values[i];
    return sum;
}
#endif

// Best GB/s of `rounds` passes over `buffer` split between `threads` threads.
double measure(const std::vector<float>& buffer, int threads, int rounds) {
    std::vector<float> sums(size_t(threads) * 16, 0.0f);
    std::barrier start(threads + 1), end(threads + 1);
    std::vector<std::jthread> workers;
    const size_t share = buffer.size() / size_t(threads);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                start.arrive_and_wait();
                sums[size_t(t) * 16] += sumFloats(buffer.data() + size_t(t) * share, share);
                end.arrive_and_wait();
            }
        });
    }
    double best = 0.0;
    for (int round = 0; round < rounds; ++round) {
        // Timed from before the start: a caller descheduled after the start would otherwise miss
        // the workers' pass and report an absurd rate.
        const auto begin = std::chrono::steady_clock::now();
        start.arrive_and_wait();
        end.arrive_and_wait();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        best = std::max(best, double(share * size_t(threads) * sizeof(float)) / seconds / 1e9);
    }
    workers.clear();
    float total = 0.0f;
    for (const float sum : sums)
        total += sum;
    if (total == 42.0f) // keeps the sums alive
        std::puts("");
    return best;
}

} // namespace

int main(int argc, char** argv) {
    size_t megabytes = 512;
    int rounds = 10;
    std::vector<int> threadCounts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--megabytes" && i + 1 < argc) {
            megabytes = size_t(std::atol(argv[++i]));
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--threads") {
            while (i + 1 < argc && argv[i + 1][0] != '-')
                threadCounts.push_back(std::max(1, std::atoi(argv[++i])));
        } else {
            std::fprintf(stderr, "usage: bench_bandwidth [--megabytes N] [--threads N...] [--rounds N]\n");
            return 2;
        }
    }
    if (threadCounts.empty())
        threadCounts = {1, 2, 4};
    std::vector<float> buffer(megabytes * 1024 * 1024 / sizeof(float), 1.0f);
    std::printf("buffer           %zu MB, best of %d passes\n", megabytes, rounds);
    for (const int threads : threadCounts) {
        const double rate = measure(buffer, threads, rounds);
        std::printf("= memory read bandwidth, %d threads | %.1f | GB/s, best of %d\n", threads, rate, rounds);
    }
    return 0;
}
