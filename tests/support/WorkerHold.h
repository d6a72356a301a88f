#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pastframe::testing {

// Holds a worker thread at one step of its work until the test lets it go: the test waits (with
// pumpUntil) until a worker has arrived, does what it must while the work is held there, then
// releases it. Arrivals after the release pass at once; the destructor releases whatever it holds.
class WorkerHold {
public:
    WorkerHold() = default;
    WorkerHold(const WorkerHold&) = delete;
    WorkerHold& operator=(const WorkerHold&) = delete;
    ~WorkerHold() { release(); }

    // On the worker.
    void arrive() {
        std::unique_lock lock(m_mutex);
        ++m_arrivals;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_holding; });
    }

    int arrivals() const {
        std::lock_guard lock(m_mutex);
        return m_arrivals;
    }

    // For a test without an event loop to pump: waits until `count` workers have arrived, or a
    // generous bound passes; whether they have.
    bool waitForArrivals(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_arrivals >= count; });
    }

    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_holding = false;
        }
        m_changed.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrivals = 0;
    bool m_holding = true;
};

} // namespace pastframe::testing
