#pragma once

#include "engine/base/Clock.h"

#include <QString>
#include <chrono>
#include <functional>

namespace pastframe {

// How the reporting client queues, batches and watches. The defaults serve the program; tests
// shorten the intervals and point the data folder into a temporary folder.
struct ReportingTuning {
    int queueCapacity = 500;
    int batchSize = 50;
    int flushIntervalMs = 5000;
    int transferTimeoutMs = 30000;
    // How long a clean exit may wait to send what is still queued.
    int exitFlushTimeoutMs = 2000;
    double hangThresholdSeconds = 5.0;
    int watchdogIntervalMs = 1000;
    // Where the run marker lives; empty means the program's data folder.
    QString dataFolder;
    const Clock* clock = nullptr; // wall-clock time of the items; SystemClock when null
    // Monotonic seconds for the watchdog, so a suspended machine is not taken for a hang.
    std::function<double()> monotonicSeconds;
    // Whether the watchdog runs its own monitor thread; tests drive it step by step instead.
    bool runWatchdogThread = true;
};

} // namespace pastframe
