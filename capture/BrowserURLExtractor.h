#pragma once

#include "engine/WindowContextTracking.h"

#include <QRect>
#include <QString>
#include <chrono>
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

// A second look at a browser window's address, where its last inspection found it.
struct AddressRecheck {
    enum class Outcome {
        unchanged,  // what the address was read from still says the same: `url` is the address now
        changed,    // it says something else, is gone, or nothing was found: the window needs a new look
        unanswered, // the browser did not answer in time: the address is not known now
    };
    Outcome outcome = Outcome::changed;
    std::optional<QString> url;

    friend bool operator==(const AddressRecheck&, const AddressRecheck&) = default;
};

// Reads a browser window's address and private state from its accessibility tree. A call may
// block for a while (it talks to the browser): the tracker runs it off the GUI thread.
//
// A window keeps its private state for as long as it exists, but its address changes whenever the
// user goes to another page, under the same title or not: an address is only ever given for the
// moment it was read.
class BrowserURLExtractor {
public:
    virtual ~BrowserURLExtractor() = default;
    virtual BrowserInspection inspect(const BrowserWindow& window) = 0;
    // The window's address alone, looked for anew: its private state is known already.
    virtual std::optional<QString> inspectAddress(const BrowserWindow& window) { return inspect(window).url; }
    // Reads again, within `limit`, what the window's last inspection read its address from: a
    // couple of calls, where an inspection walks the window's tree. May be called on any thread
    // while an inspection runs on another; it does not wait for it.
    virtual AddressRecheck recheckAddress(const BrowserWindow&, std::chrono::milliseconds) { return {}; }
};

// The extractor used until an accessibility back end is plugged in: it knows nothing, and that
// never changes.
class UnknownBrowserURLExtractor final : public BrowserURLExtractor {
public:
    BrowserInspection inspect(const BrowserWindow&) override { return {}; }
    AddressRecheck recheckAddress(const BrowserWindow&, std::chrono::milliseconds) override {
        return {AddressRecheck::Outcome::unchanged, std::nullopt};
    }
};

} // namespace pastframe
