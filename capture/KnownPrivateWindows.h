#pragma once

#include "capture/BrowserURLExtractor.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace pastframe {

// The private state of browser windows as far as it is known at this moment, for deciding about
// windows that are not in front (the screenshot paints over them). Never waits for a browser but
// when asked to, for a bounded time.
class KnownPrivateWindows {
public:
    virtual ~KnownPrivateWindows() = default;
    // True or false once established; nullopt while it is not (nothing learnt yet, accessibility
    // off, a browser that does not say). Asking about a window may start finding out, elsewhere.
    virtual std::optional<bool> knownPrivateState(const BrowserWindow& window) = 0;
    // Has the windows not inspected under their current titles inspected, and waits until every one
    // has been, whatever the answer, or `limit` has passed. Returns how many are still waited for.
    virtual size_t awaitInspections(const std::vector<BrowserWindow>& windows, std::chrono::milliseconds limit) = 0;
};

} // namespace pastframe
