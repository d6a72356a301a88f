#include "storage/NewKeyringRequest.h"

#include "engine/base/AppLogger.h"

namespace pastframe {

NewKeyringRequest::NewKeyringRequest(std::shared_ptr<SecretItemStoring> items, std::shared_ptr<KeyringChanges> changes,
                                     std::chrono::milliseconds askAgainAfter, const ElapsedClock& clock)
    : m_items(std::move(items)), m_changes(std::move(changes)), m_askAgainAfter(askAgainAfter), m_clock(clock) {}

NewKeyringRequest::~NewKeyringRequest() {
    // The jthread asks its question to stop, which dismisses the keyring's prompt, and joins.
    m_question = {};
}

NewKeyringRequest::State NewKeyringRequest::ask() {
    std::lock_guard lock(m_mutex);
    if (m_state == State::asking)
        return m_state;
    if (m_state == State::turnedDown && m_turnedDownAt && m_clock.elapsed() - *m_turnedDownAt < m_askAgainAfter)
        return m_state;
    // The thread of the question before has answered (the state says so): joining it takes no time.
    if (m_question.joinable())
        m_question.join();
    m_state = State::asking;
    qCInfo(AppLogger::storage(), "Asking the keyring for a new default keyring to keep the keys of the history in");
    m_question = std::jthread([this](std::stop_token stop) {
        const int status = m_items->createDefaultCollection(stop);
        if (!stop.stop_requested())
            answer(status);
    });
    return m_state;
}

NewKeyringRequest::State NewKeyringRequest::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

void NewKeyringRequest::keyringFound() {
    std::lock_guard lock(m_mutex);
    if (m_state == State::turnedDown)
        m_state = State::notAsked;
}

void NewKeyringRequest::answer(int status) {
    {
        std::lock_guard lock(m_mutex);
        if (status == SecretStatus::success) {
            m_state = State::made;
            m_turnedDownAt.reset();
            qCInfo(AppLogger::storage(), "The keyring made a new default keyring");
        } else if (status == SecretStatus::serviceGone) {
            // Nobody turned anything down: the keyring that answers next is asked at the next look,
            // which the news below brings at once.
            m_state = State::notAsked;
            qCInfo(AppLogger::storage(),
                   "The keyring service went away while it asked for a new keyring; the next one is asked");
        } else {
            m_state = State::turnedDown;
            m_turnedDownAt = m_clock.elapsed();
            qCWarning(AppLogger::storage(), "No new default keyring was made (status %d); asked again in %lld s",
                      status, qint64(std::chrono::duration_cast<std::chrono::seconds>(m_askAgainAfter).count()));
        }
    }
    if (m_changes)
        m_changes->tell();
}

} // namespace pastframe
