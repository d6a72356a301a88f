#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <stop_token>

namespace pastframe {

// Answers of a secret item store. They keep the keychain's numbers so that a status in an
// error message means the same on every platform.
namespace SecretStatus {
inline constexpr int success = 0;
inline constexpr int itemNotFound = -25300;
inline constexpr int duplicateItem = -25299;
// No keyring service (no session bus, no Secret Service).
inline constexpr int notAvailable = -25291;
// The keyring service answers, but has no default collection to keep items in (the user deleted it,
// or none was ever made).
inline constexpr int noDefaultCollection = -25307;
// The keyring service went away (replaced, or ended) while it asked the user: whichever service owns
// its name next knows nothing of the question, and is asked again.
inline constexpr int serviceGone = -67585;
// The user turned down what the keyring asked (a password for a new collection).
inline constexpr int userCanceled = -128;
// The keyring is locked and may not prompt.
inline constexpr int interactionNotAllowed = -25308;
inline constexpr int authFailed = -25293;
// Any other failure of the keyring.
inline constexpr int internalFailure = -2070;
} // namespace SecretStatus

struct SecretLookup {
    int status = SecretStatus::itemNotFound;
    // With success: the item's secret and label; either may be missing on a damaged item.
    std::optional<QByteArray> data;
    std::optional<QString> label;
};

// A store of small secret items keyed by service and account, each with a label, readable
// only by this user: the Secret Service on Linux, a fake in tests.
class SecretItemStoring {
public:
    virtual ~SecretItemStoring() = default;
    // A call whose `giveUp` is requested while it waits for the keyring returns at once, with the
    // status of a keyring that did not answer (notAvailable).

    // success, itemNotFound, or a failure status.
    virtual SecretLookup lookup(const QString& service, const QString& account, std::stop_token giveUp = {}) = 0;
    // Adds an item, never replacing one: duplicateItem when the account already has one (also
    // when another process added one at the same moment), success, or a failure status.
    virtual int add(const QString& service, const QString& account, const QString& label, const QByteArray& data,
                    std::stop_token giveUp = {}) = 0;
    // Makes the account's item hold `data` under `label`, in place of whatever it holds, without a
    // moment in which the account has no item: success, or a failure status (interactionNotAllowed
    // while the item or the keyring is locked).
    virtual int replace(const QString& service, const QString& account, const QString& label, const QByteArray& data,
                        std::stop_token giveUp = {}) = 0;
    // Removes the account's item (every one, should there be several): success, also when there
    // was none, or a failure status; interactionNotAllowed while an item is locked.
    virtual int remove(const QString& service, const QString& account) = 0;
    // Asks the keyring service for a new default collection, the way any program does that has
    // nowhere to store: the service asks the user for the new collection's password. Waits for the
    // answer, until the service that asks goes away (serviceGone), or until `stop` is requested (the
    // question is then withdrawn, and the call returns within moments): success, userCanceled,
    // serviceGone, or a failure status.
    virtual int createDefaultCollection(std::stop_token stop) = 0;
};

} // namespace pastframe
