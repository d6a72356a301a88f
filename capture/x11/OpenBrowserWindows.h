#pragma once

#include "capture/BrowserProcesses.h"
#include "capture/BrowserURLExtractor.h"
#include "capture/BrowserWindowOwnership.h"
#include "capture/KnownPrivateWindows.h"

#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace pastframe::x11 {

class XcbConnection;

// A browser's window open on the display, shown or not.
struct OpenBrowserWindow {
    BrowserWindowTies ties;
    // As the inspections know it (see browserWindowOf).
    BrowserWindow window;
    // Its WM_CLASS class.
    std::optional<QString> windowClass;
};

// Every browser window open on the display: the window manager's clients, shown or not (minimised,
// on another desktop), and the windows of `alsoClients` (which it may not manage). A window is a
// browser's by its class, or by the program that the process of its X connection runs. Two round
// trips, whatever the number of windows.
std::vector<OpenBrowserWindow> openBrowserWindows(XcbConnection& connection, BrowserProcesses& processes,
                                                  const std::vector<uint32_t>& alsoClients);

// Whether browser windows are private where their ties to their browser's other windows decide it
// (see BrowserWindowOwnership): answers for those of `clients` (browsers' application windows) that
// do not speak for themselves or are transient for another window, and for no other. The clients'
// kinds cost one round trip; only when one of them needs it are the other browser windows read.
// A window's own private state is what `ownStates` gives for it, else true when its title or its
// browser says so, else what `known` has learnt (nothing without it). A client gone meanwhile is
// private.
std::map<uint32_t, bool> privateByTies(XcbConnection& connection, BrowserProcesses& processes,
                                       KnownPrivateWindows* known, const std::vector<uint32_t>& clients,
                                       const std::map<uint32_t, std::optional<bool>>& ownStates = {});

} // namespace pastframe::x11
