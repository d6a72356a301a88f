#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace pastframe {

// The focused window of a browser, as the window-context tracker knows it.
struct BrowserWindow {
    int64_t processID = 0; // 0 when the window does not name its process
    uint32_t windowID = 0;
    QString bundleIdentifier;
    std::optional<QString> title;
};

// Reads a browser window's address and private state from outside the window's title (the
// accessibility tree). Every answer may be "unknown" (nullopt): the tracker then relies on the
// title alone. Calls must be bounded in time: they run on the capture tick.
class BrowserURLExtractor {
public:
    virtual ~BrowserURLExtractor() = default;
    // True or false when the window could be inspected; nullopt when it could not.
    virtual std::optional<bool> isPrivateWindow(const BrowserWindow& window) = 0;
    // The normalised web address in the window's address field; nullopt when unknown.
    virtual std::optional<QString> focusedURL(const BrowserWindow& window) = 0;
};

// The extractor used until an accessibility back end is plugged in: it knows nothing.
class UnknownBrowserURLExtractor final : public BrowserURLExtractor {
public:
    std::optional<bool> isPrivateWindow(const BrowserWindow&) override { return std::nullopt; }
    std::optional<QString> focusedURL(const BrowserWindow&) override { return std::nullopt; }
};

} // namespace pastframe
