#pragma once

#include "engine/base/Date.h"

#include <QString>
#include <cstdint>

namespace pastframe {

// An earlier history the store moved aside instead of deleting it, because it could not open it:
// kept for a keyring that may come back, until retention or the user removes it.
struct SetAsideHistory {
    enum class Reason {
        unknown,     // found beside the store, set aside by an earlier run
        otherLayout, // made by a version that laid its files out otherwise
        keyRejected, // the key in the keyring does not open it
        // The program last ended while the key of the history was in no keyring (the keyring that
        // held it was deleted): the key went with it.
        keyNotInKeyring,
    };

    QString path;
    Date setAsideAt;
    int64_t bytes = 0;
    Reason reason = Reason::unknown;
};

} // namespace pastframe
