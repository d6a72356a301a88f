#pragma once

#include "engine/base/Clock.h"
#include "storage/KeyringChanges.h"
#include "storage/SecretItemStoring.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace pastframe {

// Asks the keyring service for a new default keyring when the keys of the history have none to go
// to (the user deleted it, or none was made). The service asks the user for the new keyring's
// password and waits for the answer, which neither the store's worker nor the interface may: the
// question runs on a thread of its own. One question at a time; after one turned down, or one the
// service could not ask, none again for `askAgainAfter`; a question whose service went away before
// the answer holds nothing back, so the service that answers next is asked at once. Each answer is
// told to `changes`, so that whoever waits for a keyring looks again at once. Thread-safe.
class NewKeyringRequest {
public:
    enum class State {
        notAsked,
        // The keyring's question waits for the user.
        asking,
        // The last question was turned down or failed; asked again `askAgainAfter` after it.
        turnedDown,
        // The last question made a keyring.
        made,
    };

    NewKeyringRequest(std::shared_ptr<SecretItemStoring> items, std::shared_ptr<KeyringChanges> changes,
                      std::chrono::milliseconds askAgainAfter, const ElapsedClock& clock = BootClock::shared());
    // Withdraws a question still waiting for the user; returns within moments, whatever the keyring
    // service does.
    ~NewKeyringRequest();
    NewKeyringRequest(const NewKeyringRequest&) = delete;
    NewKeyringRequest& operator=(const NewKeyringRequest&) = delete;

    // Asks for a new keyring unless a question waits or one was turned down less than
    // `askAgainAfter` ago; never waits for the answer. The state after it.
    State ask();
    State state() const;
    // A keyring is there again (the user made one elsewhere): a question turned down before no
    // longer holds the next one back.
    void keyringFound();

private:
    void answer(int status);

    const std::shared_ptr<SecretItemStoring> m_items;
    const std::shared_ptr<KeyringChanges> m_changes;
    const std::chrono::milliseconds m_askAgainAfter;
    const ElapsedClock& m_clock;
    mutable std::mutex m_mutex;
    State m_state = State::notAsked;
    std::optional<std::chrono::nanoseconds> m_turnedDownAt;
    // Last member: the question ends before what it uses goes.
    std::jthread m_question;
};

} // namespace pastframe
