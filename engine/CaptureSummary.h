#pragma once

#include "engine/OCRResult.h"

#include <QString>

#include <chrono>
#include <optional>

namespace pastframe {

// What the capture loop did with its screenshots, said once a minute: a busy screen keeps a frame
// at almost every tick, and one log line for each would be thirty a minute. Counts frames stored
// (and how much of each was read), near-duplicates dropped, and frames that waited for a slow
// reading and were replaced by a newer one before their turn. Times are on the elapsed clock: a
// wall clock set ahead or back meanwhile would make the period last days, or less than nothing.
class CaptureSummary {
public:
    static constexpr std::chrono::seconds kPeriod{60};

    void stored(std::chrono::nanoseconds at, OCRResult::Extent extent);
    void dropped(std::chrono::nanoseconds at);
    void replacedWhileWaiting(std::chrono::nanoseconds at);
    // What was just counted has a line of its own (a run's first frame): alone it needs no other.
    void alreadySaid() { ++m_alreadySaid; }

    // The line for the period that began with its first count, once `now` is a period later; the
    // next count starts a new period.
    std::optional<QString> lineDue(std::chrono::nanoseconds now);
    // The line for what was counted so far, whatever the time (recording stops); none when nothing
    // was, or nothing but what has a line of its own.
    std::optional<QString> flush();

private:
    void begin(std::chrono::nanoseconds at);
    QString line() const;

    std::optional<std::chrono::nanoseconds> m_since;
    std::chrono::nanoseconds m_last = std::chrono::nanoseconds::min();
    int m_whole = 0;
    int m_inPart = 0;
    int m_unread = 0;
    int m_dropped = 0;
    int m_replaced = 0;
    int m_alreadySaid = 0;
};

} // namespace pastframe
