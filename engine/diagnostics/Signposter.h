#pragma once

#include <QString>
#include <atomic>
#include <chrono>

namespace pastframe {

// The state of one interval between its begin and its end.
struct SignpostInterval {
    quint64 id = 0;
    const char* name = "";
    QString message;
    std::chrono::steady_clock::time_point begin;
    bool open = false;
};

// Timed intervals on the "performance" logger, the counterpart of the platform's signposts: the
// begin and the end of each interval are written as debug lines, the end with its duration, so
// a log reader sees each traced operation with how long it took. Safe from any thread.
class Signposter {
public:
    bool isEnabled() const;
    SignpostInterval beginInterval(const char* name, const QString& message);
    void endInterval(SignpostInterval& interval);

private:
    std::atomic<quint64> m_nextId{1};
};

} // namespace pastframe
