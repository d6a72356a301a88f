#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

namespace pastframe {

// Asks the Secret Service for a new collection under an alias, the way any program does that has
// nowhere to store, and drives the prompt the service answers with (the user chooses the new
// keyring's password) over D-Bus itself. libsecret's own prompt waits for good when the service that
// asked goes away meanwhile (replaced, crashed), and the thread that asked with it. Here the
// question goes to the one process that owns the service's name when it is asked, on a bus
// connection of its own, and ends at the first of: the user's answer; that name changing owner or
// losing it; the bus connection closing; `stop` (the prompt is then dismissed, and the connection's
// end withdraws it even from a service that no longer reads). Every call to the service is bounded
// by `callTimeout`; only the wait for the user is not, but for those events.
class SecretServicePrompt {
public:
    static constexpr std::chrono::milliseconds kCallTimeout{20000};

    // success, userCanceled, serviceGone (the service that asked went away before an answer: the
    // one that owns the name next knows nothing of the question), notAvailable (no bus, no
    // service), or another failure status.
    // `ownerChanged` hears of each change of the service's name's owner seen meanwhile (old, new;
    // empty: none), on the calling thread, as soon as it is seen.
    using OwnerChanged = std::function<void(const QString& oldOwner, const QString& newOwner)>;
    static int createCollection(const std::string& label, const std::string& alias, std::stop_token stop,
                                const OwnerChanged& ownerChanged = {},
                                std::chrono::milliseconds callTimeout = kCallTimeout);
};

} // namespace pastframe
