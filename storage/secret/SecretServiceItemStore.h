#pragma once

#include "storage/SecretItemStoring.h"

namespace pastframe {

// Secret items in the user's keyring through the freedesktop Secret Service (libsecret): one
// item per service + account in the default collection, the label holding the key id and the
// secret holding the raw bytes. Never prompts, but for a new default collection when asked for one:
// a locked keyring is reported, not unlocked.
class SecretServiceItemStore final : public SecretItemStoring {
public:
    SecretLookup lookup(const QString& service, const QString& account) override;
    int add(const QString& service, const QString& account, const QString& label, const QByteArray& data) override;
    int replace(const QString& service, const QString& account, const QString& label, const QByteArray& data) override;
    int remove(const QString& service, const QString& account) override;
    int createDefaultCollection(std::stop_token stop) override;
};

} // namespace pastframe
