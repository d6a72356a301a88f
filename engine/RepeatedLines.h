#pragma once

#include "engine/base/Date.h"

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace pastframe {

// The log says each event once: a line that a condition repeats every few seconds (the shell asks
// every 2 s for a recording that stays refused) is written the first time, then once a period at
// most, saying how often it came meanwhile. Another line is news at once.
class RepeatedLines {
public:
    static constexpr std::chrono::seconds kPeriod{60};

    // The text to write now, or none while the line repeats within the period. A line held back
    // before is written with how many times it came since it was last written.
    std::optional<QString> pass(const QString& line, Date now);
    // The condition ended: each line is news again.
    void clear() { m_lines.clear(); }

private:
    struct Written {
        QString line;
        Date at;
        int heldBack = 0;
    };
    std::vector<Written> m_lines;
};

} // namespace pastframe
