#pragma once

#include "capture/BrowserProcesses.h"
#include "capture/BrowserURLExtractor.h"

#include <cstdint>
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
};

// The windows that each of `windows` serves, nearest first: the window it is transient for
// (WM_TRANSIENT_FOR), the window that one is transient for, and so on. Whichever program draws a
// dialog (the desktop portal draws the file chooser and print dialog a browser asks for), it shows
// what the window it serves gave it. `transientFor` holds what is already known (0: none), so that
// it is not asked again. Asked level by level, every window of a level at once: one round trip per
// level. The whole chain is followed, however long; each window is asked once, so a loop ends.
std::map<uint32_t, ServedChain> servedWindowsOf(XcbConnection& connection, const std::vector<uint32_t>& windows,
                                                std::map<uint32_t, uint32_t> transientFor = {});

// A browser's application window as its inspection knows it (see browserWindowOf), when `window`
// is one: by its class, or by the program that the process of its X connection runs. nullopt for
// any other window, and for one gone meanwhile.
std::optional<BrowserWindow> browserWindowAt(XcbConnection& connection, BrowserProcesses& processes, uint32_t window);

} // namespace pastframe::x11
