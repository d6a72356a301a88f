#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace pastframe {

// A call scheduled for later. Destroying the handle cancels the call, so an owner that goes away
// never receives a late callback.
class ScheduledCall {
public:
    virtual ~ScheduledCall() = default;
    virtual void cancel() = 0;
    virtual bool isPending() const = 0;
};

using ScheduledCallHandle = std::unique_ptr<ScheduledCall>;

// Every wait of the engine (the pause between capture ticks, the wake resume, the purge loop)
// goes through this seam, so tests move time forward instead of sleeping. Callbacks run on the
// thread that scheduled them (the GUI thread), never inside schedule() itself.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual ScheduledCallHandle schedule(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
};

// The Qt event loop's timers.
class QtScheduler final : public Scheduler {
public:
    ScheduledCallHandle schedule(std::chrono::milliseconds delay, std::function<void()> callback) override;
};

} // namespace pastframe
