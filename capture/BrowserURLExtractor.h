#pragma once

#include "engine/WindowContextTracking.h"

#include <QRect>
#include <QString>
#include <cstdint>
#include <optional>

namespace pastframe {

// The focused window of a browser, as the window-context tracker knows it.
struct BrowserWindow {
    int64_t processID = 0; // 0 when the window does not name its process
    uint32_t windowID = 0;
    // The browser, as BrowserIdentity names browsers: the window's class when that is a listed
    // browser's, else the browser its process runs.
    QString bundleIdentifier;
    std::optional<QString> title;
    QRect geometry; // the client window in root coordinates; empty when unknown
    // Every window of its browser is private, whatever the window shows (see
    // BrowserProcessRules::isAlwaysPrivate).
    bool alwaysPrivate = false;

    friend bool operator==(const BrowserWindow&, const BrowserWindow&) = default;
};

// What could be learnt about a browser window from outside its title.
struct BrowserInspection {
    // True or false when the window's private state was established; nullopt when it was not.
    std::optional<bool> isPrivate;
    // The page's address, normalised; nullopt when unknown.
    std::optional<QString> url;
    // Why the private state is unknown, when it is something the user can switch on.
    BrowserInspectionGap gap = BrowserInspectionGap::none;

    friend bool operator==(const BrowserInspection&, const BrowserInspection&) = default;
};

// Reads a browser window's address and private state from its accessibility tree. A call may
// block for a while (it talks to the browser): the tracker runs it off the GUI thread.
class BrowserURLExtractor {
public:
    virtual ~BrowserURLExtractor() = default;
    virtual BrowserInspection inspect(const BrowserWindow& window) = 0;
};

// The extractor used until an accessibility back end is plugged in: it knows nothing.
class UnknownBrowserURLExtractor final : public BrowserURLExtractor {
public:
    BrowserInspection inspect(const BrowserWindow&) override { return {}; }
};

} // namespace pastframe
