#pragma once

#include <QSet>
#include <QString>
#include <cstdint>
#include <optional>

namespace pastframe {

// The frontmost application and window at one moment. Absent differs from empty.
struct CaptureContext {
    std::optional<QString> appBundleIdentifier;
    std::optional<QString> appName;
    std::optional<QString> windowTitle;
    std::optional<QString> browserURL;
    bool isPrivateBrowsing = false;
    // The other name the application's window goes by (the WM_CLASS instance name beside the class
    // in appBundleIdentifier), which exclusions match as well. Only for the privacy decision: it
    // is not stored and takes no part in equality, so a context read back from the store equals
    // the one recorded.
    std::optional<QString> appInstanceName;
    // The window it was read from, as the desktop names it (an X11 window); absent when no window
    // was. Tells whether a later reading is of the same window. Like appInstanceName it is not
    // stored and takes no part in equality.
    std::optional<uint32_t> windowID;
    // The applications of the windows that the window serves (the window it is transient for, the
    // one that window is transient for, and so on), by class and by instance name, which
    // exclusions match as well: another program's dialog for an excluded application's window (the
    // desktop portal's file chooser) is left out with it. Like appInstanceName it is not stored and
    // takes no part in equality.
    QSet<QString> servedApplications;
    // Set for a window whose transient-for chain ends at a window that no longer exists and that it
    // was never seen serving (a dialog whose window's program lost its X connection before anything
    // saw the dialog), also once another window took that window's id, and for a dialog of the
    // desktop portal's that the portal attached to no window: nothing tells whether what it shows
    // came from an excluded application's window or a private one. Like appInstanceName it
    // is not stored and takes no part in equality.
    bool servesUnknownWindow = false;

    static const CaptureContext& empty() {
        static const CaptureContext kEmpty{};
        return kEmpty;
    }

    friend bool operator==(const CaptureContext& a, const CaptureContext& b) {
        return a.appBundleIdentifier == b.appBundleIdentifier && a.appName == b.appName &&
               a.windowTitle == b.windowTitle && a.browserURL == b.browserURL &&
               a.isPrivateBrowsing == b.isPrivateBrowsing;
    }
};

} // namespace pastframe
