#pragma once

#include "engine/Scheduler.h"
#include "tests/support/ManualClock.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace pastframe::testing {

// A scheduler whose time moves only when the test moves it. Due callbacks run, in time order,
// inside runDue() and advance(), on the test's thread. An attached ManualClock moves along.
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(ManualClock* clock = nullptr) : m_clock(clock) {}

    ScheduledCallHandle schedule(std::chrono::milliseconds delay, std::function<void()> callback) override {
        auto state = std::make_shared<State>();
        state->callback = std::move(callback);
        state->due = m_now + std::max<double>(0.0, delay.count() / 1000.0);
        state->sequence = m_sequence++;
        m_entries.push_back(state);
        ++m_scheduledCount;
        return std::make_unique<Handle>(state);
    }

    // Runs every callback due by now (also those that due callbacks schedule for now).
    void runDue() { runUntil(m_now); }

    // Moves time forward, running what falls due on the way at its own moment.
    void advance(double seconds) { runUntil(m_now + seconds); }

    double now() const { return m_now; }
    int scheduledCount() const { return m_scheduledCount; }
    int pendingCount() const {
        return int(std::count_if(m_entries.begin(), m_entries.end(), [](const auto& s) { return s->pending(); }));
    }
    // Seconds from now until the earliest pending callback.
    std::optional<double> nextDelay() const {
        std::optional<double> best;
        for (const auto& state : m_entries)
            if (state->pending() && (!best || state->due < *best))
                best = state->due;
        if (!best)
            return std::nullopt;
        return *best - m_now;
    }

private:
    struct State {
        std::function<void()> callback;
        double due = 0;
        unsigned long long sequence = 0;
        bool cancelled = false;
        bool fired = false;
        bool pending() const { return !cancelled && !fired; }
    };
    class Handle final : public ScheduledCall {
    public:
        explicit Handle(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        ~Handle() override { cancel(); }
        void cancel() override {
            m_state->cancelled = true;
            m_state->callback = nullptr;
        }
        bool isPending() const override { return m_state->pending(); }

    private:
        std::shared_ptr<State> m_state;
    };

    void runUntil(double target) {
        for (;;) {
            std::shared_ptr<State> next;
            for (const auto& state : m_entries)
                if (state->pending() && state->due <= target &&
                    (!next || state->due < next->due || (state->due == next->due && state->sequence < next->sequence)))
                    next = state;
            if (!next)
                break;
            setNow(std::max(m_now, next->due));
            next->fired = true;
            auto callback = std::move(next->callback);
            next->callback = nullptr;
            if (callback)
                callback();
            std::erase_if(m_entries, [](const auto& s) { return !s->pending(); });
        }
        setNow(std::max(m_now, target));
    }

    void setNow(double now) {
        if (m_clock)
            m_clock->advance(now - m_now);
        m_now = now;
    }

    ManualClock* m_clock;
    double m_now = 0;
    unsigned long long m_sequence = 0;
    int m_scheduledCount = 0;
    std::vector<std::shared_ptr<State>> m_entries;
};

// Time that really went by, as far as the scheduler's time went: moving a ManualClock by itself is
// then a jump of the wall clock.
class SchedulerElapsedClock final : public ElapsedClock {
public:
    explicit SchedulerElapsedClock(const ManualScheduler* scheduler) : m_scheduler(scheduler) {}
    std::chrono::nanoseconds elapsed() const override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(m_scheduler->now()));
    }

private:
    const ManualScheduler* m_scheduler;
};

// Time that really went by as a ManualClock shows it: moving that clock is time going by.
class FollowingElapsedClock final : public ElapsedClock {
public:
    explicit FollowingElapsedClock(std::shared_ptr<const ManualClock> clock)
        : m_clock(std::move(clock)), m_start(m_clock->now()) {}
    std::chrono::nanoseconds elapsed() const override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(m_clock->now() - m_start);
    }

private:
    std::shared_ptr<const ManualClock> m_clock;
    Date m_start;
};

} // namespace pastframe::testing
