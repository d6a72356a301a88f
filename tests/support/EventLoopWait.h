#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <functional>

namespace pastframe::testing {

// Runs the event loop until the condition holds or a generous bound passes; returns the
// condition. For work that finishes on other threads and continues on this one; never a
// stand-in for waiting on a clock.
inline bool pumpUntil(const std::function<bool()>& condition, int limitMs = 10000) {
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
        QThread::yieldCurrentThread();
    }
    return true;
}

} // namespace pastframe::testing
