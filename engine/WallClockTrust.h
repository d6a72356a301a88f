#pragma once

#include "engine/base/Date.h"

#include <QString>
#include <chrono>
#include <optional>

namespace pastframe {

// Whether the wall clock can be trusted to say which history is old enough to delete. A clock
// moved far ahead would make retention delete history the user meant to keep, and setting it
// right afterwards brings nothing back. A clock far behind dates what is recorded meanwhile in
// the past, and once it is set right retention would delete that as old. The signs:
// - while the program runs, the wall clock gets more than a day ahead of, or behind, the time that
//   really went by;
// - at the start, the clock says it is far later than the newest item of the history (more than
//   the retention period and a month past it, counting what really went by since the start);
// - at the start, the clock says it is more than a day before the newest item of the history.
// A user who was away that long is asked too; a wrong guess then costs a question, not history.
class WallClockTrust {
public:
    static constexpr std::chrono::hours kLargestForwardStep{24};
    static constexpr std::chrono::hours kLargestBackwardStep{24};
    static constexpr std::chrono::hours kFarPastNewest{24 * 30};

    // The wall clock and the elapsed time at the start of the run.
    WallClockTrust(Date wallAtStart, std::chrono::nanoseconds elapsedAtStart);

    // Why history before `cutoff`, computed from the wall clock's `now`, may not be deleted;
    // none when it may. `newestBeforeRun` is the capture time of the newest item the history held
    // when the run began.
    std::optional<QString> distrust(Date now, std::chrono::nanoseconds elapsedNow, Date cutoff,
                                    std::optional<Date> newestBeforeRun) const;

private:
    Date m_wallAtStart;
    std::chrono::nanoseconds m_elapsedAtStart;
};

} // namespace pastframe
