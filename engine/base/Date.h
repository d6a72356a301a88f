#pragma once

#include <chrono>

namespace pastframe {

// A point in time as the system stores it: wall-clock time with sub-second precision.
using Date = std::chrono::system_clock::time_point;

// Seconds since 1 January 1970 00:00 UTC, with fractions: the form the store keeps.
inline double secondsSince1970(Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

inline Date dateFromSecondsSince1970(double seconds) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)));
}

inline Date addingSeconds(Date date, double seconds) {
    return date + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

} // namespace pastframe
