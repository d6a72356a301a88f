#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

namespace pastframe {

// A stop token that is requested once `limit` has passed, or as soon as `also` is (whoever waits for
// the work gives up sooner): handed to work that waits for another process, it bounds the wait.
// `expired` runs on the timer's thread when the limit stopped the work. Ends its timer when it goes, so
// that work done in time is never stopped after it.
class StopDeadline {
public:
    explicit StopDeadline(std::chrono::milliseconds limit, std::stop_token also = {},
                          std::function<void()> expired = {});
    ~StopDeadline();
    StopDeadline(const StopDeadline&) = delete;
    StopDeadline& operator=(const StopDeadline&) = delete;

    std::stop_token token() const { return m_source.get_token(); }
    // Whether the work was told to stop, by the limit or by `also`.
    bool isOver() const { return m_source.stop_requested(); }

private:
    std::stop_source m_source;
    std::stop_callback<std::function<void()>> m_also;
    // Last member: the timer ends before what it uses goes.
    std::jthread m_timer;
};

} // namespace pastframe
