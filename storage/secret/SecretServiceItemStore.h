#pragma once

#include "engine/RepeatedLines.h"
#include "storage/SecretItemStoring.h"
#include "storage/secret/SecretServiceHandover.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace pastframe {

// Secret items in the user's keyring through the freedesktop Secret Service (libsecret): one
// item per service + account in the default collection, the label holding the key id and the
// secret holding the raw bytes. Never prompts, but for a new default collection when asked for one:
// a locked keyring is reported, not unlocked.
class SecretServiceItemStore final : public SecretItemStoring {
public:
    // While `handover` says that one keyring service hands the name over to the next, nothing is
    // asked (notAvailable; serviceGone for a new collection), so that no call makes the bus start
    // a keyring of its own in between.
    // A question for a new collection tells `handover` of the changes of the name's owner it sees
    // itself, so that the moment its service goes counts from then on, whoever else hears of it later.
    //
    // Each call gives the keyring `callTimeout` to answer, and reports it unavailable after that
    // (and at once when its `giveUp` is requested).
    static constexpr std::chrono::milliseconds kCallTimeout{5000};

    explicit SecretServiceItemStore(std::shared_ptr<SecretServiceHandover> handover = nullptr,
                                    std::chrono::milliseconds callTimeout = kCallTimeout)
        : m_handover(std::move(handover)), m_callTimeout(callTimeout) {}

    SecretLookup lookup(const QString& service, const QString& account, std::stop_token giveUp = {}) override;
    int add(const QString& service, const QString& account, const QString& label, const QByteArray& data,
            std::stop_token giveUp = {}) override;
    int replace(const QString& service, const QString& account, const QString& label, const QByteArray& data,
                std::stop_token giveUp = {}) override;
    int remove(const QString& service, const QString& account) override;
    int createDefaultCollection(std::stop_token stop) override;

private:
    bool inHandover() const { return m_handover && m_handover->isPending(); }
    // What a call's deadline does when the keyring has not answered in time: logs it.
    std::function<void()> noAnswerLine();

    const std::shared_ptr<SecretServiceHandover> m_handover;
    const std::chrono::milliseconds m_callTimeout;
    // A keyring that stays silent is asked at every look: said once, then once a minute at most.
    std::mutex m_silenceMutex;
    RepeatedLines m_silence;
};

} // namespace pastframe
