#pragma once

#include "engine/base/Clock.h"

#include <mutex>

namespace pastframe::testing {

// A clock that moves only when the test moves it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = dateFromSecondsSince1970(1'700'000'000.0)) : m_now(start) {}
    Date now() const override {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    void set(Date date) {
        std::lock_guard lock(m_mutex);
        m_now = date;
    }
    void advance(double seconds) {
        std::lock_guard lock(m_mutex);
        m_now = addingSeconds(m_now, seconds);
    }

private:
    mutable std::mutex m_mutex;
    Date m_now;
};

} // namespace pastframe::testing
