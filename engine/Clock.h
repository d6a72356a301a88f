#pragma once

#include "engine/Date.h"

namespace pastframe {

// Where the program reads the time. Tests inject a manual clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
};

class SystemClock final : public Clock {
public:
    Date now() const override { return std::chrono::system_clock::now(); }
    static SystemClock& shared() {
        static SystemClock kClock;
        return kClock;
    }
};

} // namespace pastframe
