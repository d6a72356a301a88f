#pragma once

#include <bit>
#include <cstdint>

namespace pastframe {

// 64-bit average hash of a frame on an 8x8 grid.
struct FrameSignature {
    uint64_t value = 0;

    // Number of differing bits; two frames are near-duplicates when it is at most the tolerance.
    int distance(FrameSignature other) const { return std::popcount(value ^ other.value); }

    friend bool operator==(const FrameSignature&, const FrameSignature&) = default;
};

} // namespace pastframe
