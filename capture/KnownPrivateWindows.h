#pragma once

#include "capture/BrowserURLExtractor.h"

#include <optional>

namespace pastframe {

// The private state of browser windows as far as it is known at this moment, for deciding about
// windows that are not in front (the screenshot paints over them). Never waits for a browser.
class KnownPrivateWindows {
public:
    virtual ~KnownPrivateWindows() = default;
    // True or false once established; nullopt while it is not (nothing learnt yet, accessibility
    // off, a browser that does not say). Asking about a window may start finding out, elsewhere.
    virtual std::optional<bool> knownPrivateState(const BrowserWindow& window) = 0;
};

} // namespace pastframe
