#pragma once

#include <QString>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>

namespace pastframe {

class SQLiteDatabase;

// The search tables number their rows in capture order, so that "newest first, at most N" is
// read straight off the full-text index (ORDER BY rowid DESC LIMIT N) instead of collecting and
// sorting every match. A row's number is the bit pattern of its capture time, taken so that it
// sorts like the time itself; that also keeps the order right for rows written out of order
// (the clock was set back). Rows captured at the very same time take the next free numbers.
namespace CaptureOrder {

inline int64_t key(double capturedAt) {
    if (capturedAt == 0)
        capturedAt = 0; // -0.0 and +0.0 are the same moment
    const int64_t bits = std::bit_cast<int64_t>(capturedAt);
    // A negative double's bits grow with its magnitude: flipping them makes the order ascend.
    return bits >= 0 ? bits : bits ^ std::numeric_limits<int64_t>::max();
}

// How far past its key a row may land when others hold the same time.
inline constexpr int64_t kSpread = 1 << 20;

// The last number a row of that time may have landed on.
inline int64_t lastKey(double capturedAt) {
    const int64_t first = key(capturedAt);
    return first > std::numeric_limits<int64_t>::max() - kSpread ? std::numeric_limits<int64_t>::max()
                                                                 : first + kSpread;
}

// The first number at or after the key of `capturedAt` that no row of `table` holds. Throws
// SQLiteError; more than kSpread rows of the same time is a constraint failure.
int64_t freeRowID(SQLiteDatabase& database, const QString& table, double capturedAt);

// Hands out row numbers of one table for rows added one after the other: a number above every
// row the table held when it started, and above every number handed out since, is free without
// a look-up, which makes loading rows in capture order cheap.
class RowIDs {
public:
    explicit RowIDs(QString table) : m_table(std::move(table)) {}
    int64_t take(SQLiteDatabase& database, double capturedAt);

private:
    QString m_table;
    std::optional<int64_t> m_highest;
};

} // namespace CaptureOrder

} // namespace pastframe
