#pragma once

#include "engine/base/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace pastframe::testing {

// Time since boot that goes by only when a test moves it; safe to read from any thread.
class ManualElapsedClock final : public ElapsedClock {
public:
    std::chrono::nanoseconds elapsed() const override { return std::chrono::nanoseconds(m_elapsed.load()); }
    void advance(std::chrono::nanoseconds by) { m_elapsed += by.count(); }

private:
    std::atomic<int64_t> m_elapsed = 1;
};

} // namespace pastframe::testing
