#pragma once

namespace pastframe {

// What ending the program now would do to the history, as far as its key goes.
enum class HistoryKeyAtQuit {
    // The key is in a keyring: nothing.
    kept,
    // The key is held nowhere but in the running program (its keyring was deleted, or refuses it):
    // the history never opens again.
    historyLost,
    // The same, of a history that Delete All Data began in this run: what was recorded since the
    // deletion never opens again.
    recordedSinceDeletionLost,
    // The key held nowhere but in the running program opened the history that Delete All Data deleted;
    // the deletion waits for a keyring to take its new keys. Nothing is lost, nothing was recorded
    // since, and the next start finishes the deletion.
    deletionFinishesAtNextStart,
};

// Whether quitting now loses what was recorded: the one case worth asking before a quit.
inline bool losesRecording(HistoryKeyAtQuit atQuit) {
    return atQuit == HistoryKeyAtQuit::historyLost || atQuit == HistoryKeyAtQuit::recordedSinceDeletionLost;
}

} // namespace pastframe
