#pragma once

#include "capture/BrowserURLExtractor.h"
#include "capture/x11/ServedWindows.h"

#include <QSet>
#include <QString>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace pastframe::x11 {

class XcbConnection;

// What each window that serves others (a dialog, the desktop portal's file chooser) has been seen
// serving, for as long as it exists. The window it serves may go, and its program's X connection
// with it (a browser that hangs and whose window the user kills), while the dialog stays on the
// screen showing what that window gave it: its transient-for then names a window that no longer
// exists, and nothing on the server tells whose it was. A window that the dialog's program opens for
// the dialog after that (the file chooser's "replace the file?" box) names the dialog, and its chain
// ends where the dialog's does: it serves whatever the windows up its chain were seen serving, and
// keeps that as its own. A dialog whose window went before it or a window up its chain was seen
// serving that window serves a window nothing is known of, and keeps that too; so does a dialog of
// the desktop portal's that the portal could not attach to any window. The reading of the
// window in front and the screenshot share one, so that a dialog seen by either is judged alike by
// both. Safe to use from any thread.
class ServedWindowMemory {
public:
    // The classes and instance names of the windows up a window's transient-for chain.
    struct Names {
        QSet<QString> classes;
        QSet<QString> instanceNames;
    };

    // Adds the names of the windows that `window` serves now, and those that the windows up its
    // transient-for chain (`chain`, nearest first) were seen serving, to those it was seen serving
    // before, and hands back all of them: once seen serving an excluded application, it stays with it.
    Names rememberNames(uint32_t window, const std::vector<uint32_t>& chain, const Names& servedNow);

    // Keeps the browser window that `window` serves now (the nearest up its chain), with those that
    // the windows of `chain` were seen serving (the windows up its chain before that browser window,
    // nearest first: all of them when it serves none), and tells whether it was seen serving one
    // that it no longer does: that window gone, or its id now another window's. Nothing tells any
    // more whether what it shows came from a private window.
    bool lostBrowserWindow(uint32_t window, const std::vector<uint32_t>& chain,
                           const std::optional<BrowserWindow>& servedNow);

    // Tells whether `window` serves a window that nothing is known of: its chain ends at a window
    // that no longer exists, which neither it nor a window up its chain was seen serving while that
    // window existed (a dialog that shows what the window it served gave it, seen only after that
    // window's program lost its X connection), or at a window of the desktop portal's backend,
    // which names none (ServedChain::endsAtPortalWindow). Once found so, it and every window made
    // for it keep that for as long as they exist: the gone window's id may be handed to another
    // program's window meanwhile, which tells nothing of what the dialog shows. Remembers the
    // windows of its chain that exist as windows it was seen serving.
    bool servesUnknownWindow(uint32_t window, const ServedChain& chain);

    // Forgets the windows that no longer exist (asked of the server at once: one round trip), and
    // only those: an unmapped dialog may be shown again.
    void forgetGoneWindows(XcbConnection& connection);

private:
    struct Seen {
        Names names;
        std::vector<BrowserWindow> browserWindows;
        // The windows up its chain that it was seen serving while they existed.
        std::set<uint32_t> windows;
        bool servesUnknownWindow = false;
    };

    std::mutex m_mutex;
    std::map<uint32_t, Seen> m_seen;
};

} // namespace pastframe::x11
