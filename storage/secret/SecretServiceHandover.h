#pragma once

#include "engine/base/Clock.h"

#include <QString>
#include <chrono>
#include <mutex>
#include <optional>

namespace pastframe {

// The moment between one keyring service and the next on the session bus. A keyring that is
// replaced (`gnome-keyring-daemon --replace`) gives up the name a moment before the new one, which
// first opens the login keyring, takes it; any call to the name meanwhile makes the bus start a third
// keyring from its service file, which takes the name first and leaves the new one without it (and
// without the login keyring it unlocked). So for `kGrace` after the name lost its owner, and until
// another takes it, nothing is asked of the keyring; a keyring that is still missing then was not
// replaced, and the next call starts one as after a crash.
//
// Told of each change of the name's owner by everyone who sees one (the watch of the keyring's
// signals, and a question for a new keyring that follows the name itself), each on its own bus
// connection and thread, in any order between them: a change is taken only when it starts from the
// owner known last, so that a late word of an earlier change does not undo a later one.
// Thread-safe.
class SecretServiceHandover {
public:
    static constexpr std::chrono::milliseconds kGrace{3000};

    explicit SecretServiceHandover(const ElapsedClock& clock = BootClock::shared()) : m_clock(clock) {}

    // An empty owner: none.
    void ownerChanged(const QString& oldOwner, const QString& newOwner);
    // The name lost its owner less than kGrace ago, and none took it since.
    bool isPending() const { return remaining() > std::chrono::nanoseconds::zero(); }
    // How long the grace still runs; zero once it is over, or when none runs.
    std::chrono::nanoseconds remaining() const;

private:
    const ElapsedClock& m_clock;
    mutable std::mutex m_mutex;
    // None until a change was told.
    std::optional<QString> m_owner;
    std::optional<std::chrono::nanoseconds> m_lostAt;
};

} // namespace pastframe
