#pragma once

#include <QString>
#include <exception>

namespace pastframe {

// Why the persistent history could not be opened or written, in the terms the user can act on.
enum class StoreFailureCause {
    keyringLocked,      // the keyring holding the storage keys is locked
    keyringUnavailable, // no keyring service answers (not started yet, not installed)
    noKeyring,          // the keyring service has no keyring to keep the keys in (deleted, never made)
    diskFull,           // no space left where the history lives
    folderNotWritable,  // the history's folder or files may not be written
    readOnlyFileSystem, // the file system that holds the history is mounted read-only
    storageIO,          // reading or writing the history's files failed
    storeBusy,          // another process holds the database
    damaged,            // the database is damaged: waiting will not mend it
    other,
};

// Implemented by the errors of the storage layer, which the engine does not see by type.
class StoreFailureClassifying {
public:
    virtual ~StoreFailureClassifying() = default;
    virtual StoreFailureCause storeFailureCause() const = 0;
};

// The cause an error names; `other` for errors that name none.
StoreFailureCause storeFailureCauseOf(const std::exception& error);

// A failure that goes away by itself or by a small act of the user (unlocking the keyring,
// freeing space): opening the store again later may well succeed.
bool isPassingStoreFailure(StoreFailureCause cause);

// A failure of the store as the user hears of it: its cause, and the error's own description.
struct StoreFailure {
    StoreFailureCause cause = StoreFailureCause::other;
    QString description;

    static StoreFailure of(std::exception_ptr error);
    bool operator==(const StoreFailure&) const = default;
};

} // namespace pastframe
