#include "engine/StoreFailure.h"

#include "engine/base/Error.h"

namespace pastframe {

StoreFailureCause storeFailureCauseOf(const std::exception& error) {
    if (const auto* classified = dynamic_cast<const StoreFailureClassifying*>(&error))
        return classified->storeFailureCause();
    return StoreFailureCause::other;
}

bool isPassingStoreFailure(StoreFailureCause cause) {
    switch (cause) {
    case StoreFailureCause::keyringLocked:
    case StoreFailureCause::keyringUnavailable:
    case StoreFailureCause::noKeyring:
    case StoreFailureCause::diskFull:
    case StoreFailureCause::folderNotWritable:
    case StoreFailureCause::readOnlyFileSystem:
    case StoreFailureCause::storageIO:
    case StoreFailureCause::storeBusy:
        return true;
    case StoreFailureCause::damaged:
    case StoreFailureCause::other:
        return false;
    }
    return false;
}

StoreFailure StoreFailure::of(std::exception_ptr error) {
    return {withException(error, storeFailureCauseOf, [] { return StoreFailureCause::other; }),
            describeException(error)};
}

} // namespace pastframe
