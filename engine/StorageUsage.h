#pragma once

#include <cstdint>

namespace pastframe {

// What the store occupies: bytes on disk by kind, and item counts. The in-memory store
// reports only its frame count.
struct StorageUsage {
    int64_t appBundleBytes = 0;
    int64_t metadataBytes = 0;
    int64_t thumbnailBytes = 0;
    int64_t videoBytes = 0;
    int64_t otherBytes = 0;
    int64_t frameCount = 0;
    int64_t thumbnailCount = 0;
    int64_t videoSegmentCount = 0;
    int64_t pendingPurgeCount = 0;
    // Earlier histories set aside beside the store (a rejected key, another layout).
    int64_t setAsideBytes = 0;
    int64_t setAsideCount = 0;

    friend bool operator==(const StorageUsage&, const StorageUsage&) = default;
};

} // namespace pastframe
