#pragma once

#include "engine/base/Date.h"

#include <ctime>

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

// How much time has really gone by: it runs on while the system sleeps and nobody can set it, so
// it tells when the wall clock was moved.
class ElapsedClock {
public:
    virtual ~ElapsedClock() = default;
    virtual std::chrono::nanoseconds elapsed() const = 0;
};

class BootClock final : public ElapsedClock {
public:
    std::chrono::nanoseconds elapsed() const override {
        timespec now{};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }
    static BootClock& shared() {
        static BootClock kClock;
        return kClock;
    }
};

} // namespace pastframe
