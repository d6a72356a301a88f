#pragma once

#include "capture/BrowserProcesses.h"
#include "capture/BrowserURLExtractor.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace pastframe::x11 {

class XcbConnection;

// The windows that a window serves, nearest first, and whether the last of them no longer exists:
// the server said so (BadWindow) when asked what it is transient for. A broken connection, or no
// answer, tells nothing of it.
struct ServedChain {
    std::vector<uint32_t> windows;
    bool endsAtGoneWindow = false;
    // Whether it ends at a window of the desktop portal's backend (see endsAtPortalWindow), which
    // servedWindowsOf leaves to its callers.
    bool endsAtPortalWindow = false;
};

// The windows that each of `windows` serves, nearest first: the window it is transient for
// (WM_TRANSIENT_FOR), the window that one is transient for, and so on. Whichever program draws a
// dialog (the desktop portal draws the file chooser and print dialog a browser asks for), it shows
// what the window it serves gave it. `transientFor` holds what is already known (0: none), so that
// it is not asked again. Asked level by level, every window of a level at once: one round trip per
// level. The whole chain is followed, however long; each window is asked once, so a loop ends.
std::map<uint32_t, ServedChain> servedWindowsOf(XcbConnection& connection, const std::vector<uint32_t>& windows,
                                                std::map<uint32_t, uint32_t> transientFor = {});

// Whether the window at the end of `window`'s chain, `window` itself when it serves none, is one of
// the desktop portal's backend: a dialog that the backend could not attach to the window that asked
// for it (that window went before the backend drew the dialog) or that a program asked for without
// naming a window, or a box that the backend opened over such a dialog. It names no window, and
// shows what the window that asked for it gave it. The backend is known by the program that the
// process of the window's X connection runs (`connectionProcess`, see connectionProcessOf;
// `runsDesktopPortal`, see BrowserProcesses::runsDesktopPortal), which the server and the kernel
// tell, and no title or class that a window gives itself changes. False for a chain that ends at a
// window that is gone.
bool endsAtPortalWindow(uint32_t window, const ServedChain& chain,
                        const std::function<std::optional<uint32_t>(uint32_t window)>& connectionProcess,
                        const std::function<bool(uint32_t process)>& runsDesktopPortal);

// A browser's application window as its inspection knows it (see browserWindowOf), when `window`
// is one: by its class, or by the program that the process of its X connection runs. nullopt for
// any other window, and for one gone meanwhile.
std::optional<BrowserWindow> browserWindowAt(XcbConnection& connection, BrowserProcesses& processes, uint32_t window);

} // namespace pastframe::x11
