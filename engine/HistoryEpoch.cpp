#include "engine/HistoryEpoch.h"

#include <condition_variable>
#include <mutex>

namespace pastframe {

struct HistoryEpoch::State {
    std::mutex mutex;
    std::condition_variable changed;
    Number current = 0;
    // Deletions begun and not yet run (or given up).
    int pendingClearings = 0;
    // Writes under way.
    int writes = 0;
};

HistoryEpoch::HistoryEpoch() : m_state(std::make_shared<State>()) {}

HistoryEpoch::Number HistoryEpoch::current() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->current;
}

std::shared_ptr<HistoryEpoch::Clearing> HistoryEpoch::beginClearing() {
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->current;
        ++m_state->pendingClearings;
    }
    return std::make_shared<Clearing>(m_state);
}

bool HistoryEpoch::write(Number epoch, const std::function<void()>& write) const {
    State& state = *m_state;
    {
        std::unique_lock lock(state.mutex);
        // A write of an earlier history is refused at once; one of the current history waits
        // for the deletion begun before it was captured.
        state.changed.wait(lock, [&] { return epoch != state.current || state.pendingClearings == 0; });
        if (epoch != state.current)
            return false;
        ++state.writes;
    }
    const auto done = [&state] {
        {
            std::lock_guard lock(state.mutex);
            --state.writes;
        }
        state.changed.notify_all();
    };
    try {
        write();
    } catch (...) {
        done();
        throw;
    }
    done();
    return true;
}

HistoryEpoch::Clearing::Clearing(std::shared_ptr<State> state) : m_state(std::move(state)) {}

HistoryEpoch::Clearing::~Clearing() {
    settle();
}

void HistoryEpoch::Clearing::erase(const std::function<void()>& erase) {
    {
        // No write starts while a deletion is pending, so once those under way have ended, none
        // runs beside the deletion.
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock, [this] { return m_state->writes == 0; });
    }
    try {
        erase();
    } catch (...) {
        settle();
        throw;
    }
    settle();
}

void HistoryEpoch::Clearing::settle() {
    if (m_settled)
        return;
    m_settled = true;
    {
        std::lock_guard lock(m_state->mutex);
        --m_state->pendingClearings;
    }
    m_state->changed.notify_all();
}

} // namespace pastframe
