#pragma once

#include "engine/OCRResult.h"
#include "engine/base/Date.h"

#include <QString>

#include <chrono>
#include <optional>

namespace pastframe {

// What the capture loop did with its screenshots, said once a minute: a busy screen keeps a frame
// at almost every tick, and one log line for each would be thirty a minute. Counts frames stored
// (and how much of each was read), near-duplicates dropped, and frames that waited for a slow
// reading and were replaced by a newer one before their turn.
class CaptureSummary {
public:
    static constexpr std::chrono::seconds kPeriod{60};

    void stored(Date at, OCRResult::Extent extent);
    void dropped(Date at);
    void replacedWhileWaiting(Date at);
    // What was just counted has a line of its own (a run's first frame): alone it needs no other.
    void alreadySaid() { ++m_alreadySaid; }

    // The line for the period that began with its first count, once `now` is a period later; the
    // next count starts a new period.
    std::optional<QString> lineDue(Date now);
    // The line for what was counted so far, whatever the time (recording stops); none when nothing
    // was, or nothing but what has a line of its own.
    std::optional<QString> flush();

private:
    void begin(Date at);
    QString line() const;

    std::optional<Date> m_since;
    Date m_last = Date::min();
    int m_whole = 0;
    int m_inPart = 0;
    int m_unread = 0;
    int m_dropped = 0;
    int m_replaced = 0;
    int m_alreadySaid = 0;
};

} // namespace pastframe
