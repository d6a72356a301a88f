#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

namespace pastframe {

// Which history what is being recorded belongs to. Deleting all data begins a new one the moment
// the user confirms it, before the deletion runs; a frame or an audio chunk captured under an
// earlier one is never stored afterwards, whichever worker it is on at that moment (its
// screenshot being taken, its text being read, its transcription, its store write).
//
// Every store write of recorded material goes through write(), and the deletion through the
// Clearing that beginClearing() hands out: the deletion waits for a write of the earlier history
// already under way (so it deletes that too), and writes of the new history wait for the deletion
// (so it never deletes them). A copy shares its state with the original; every call may come from
// any thread.
class HistoryEpoch {
public:
    using Number = quint64;
    class Clearing;

    HistoryEpoch();

    Number current() const;
    bool isCurrent(Number epoch) const { return epoch == current(); }

    // The user confirmed the deletion: a new history begins now. The deletion runs through the
    // returned clearing; writes of the new history wait until it has run or was given up.
    std::shared_ptr<Clearing> beginClearing();

    // Runs `write` when `epoch` is still the current history, once no deletion is pending, and
    // returns whether it ran. Whatever `write` throws is passed on.
    bool write(Number epoch, const std::function<void()>& write) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

class HistoryEpoch::Clearing {
public:
    explicit Clearing(std::shared_ptr<State> state);
    ~Clearing();
    Clearing(const Clearing&) = delete;
    Clearing& operator=(const Clearing&) = delete;

    // Runs `erase` once no write of an earlier history is under way; afterwards, whether it
    // succeeded or threw, writes of the new history go on. Called once.
    void erase(const std::function<void()>& erase);

private:
    void settle();

    std::shared_ptr<State> m_state;
    bool m_settled = false;
};

} // namespace pastframe
