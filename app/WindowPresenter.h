#pragma once

#include "app/WindowRegistry.h"

#include <QString>
#include <functional>

namespace pastframe {

// Brings the program's own windows to the front. Pastframe lives in the system tray and has no
// taskbar entry of its own to show or hide while a window is open, so setAccessoryActivationPolicy
// has nothing to switch; it only logs, at debug level, that there is nothing to do.
namespace WindowPresenter {

// Opens the window on the next turn of the event loop, focuses it at once and again 150 ms later
// unless it was active meanwhile (a window manager that maps the window late still hands it the
// focus, and a user who went on to another window within those 150 ms keeps it there).
void present(WindowRegistry& windows, WindowKind kind);
void activateAndFocus(WindowRegistry& windows, WindowKind kind);
// Shows a question of the program's own (a message box, a prompt) in front of every window of the
// program and gives it the keyboard, focused again 150 ms later as `present` does. Settings and the
// set-up window float above other windows: a question that did not would open below them, keep the
// keyboard there and block them unseen. Its modality is the caller's to choose, before this call.
void presentQuestion(QWidget& question);
void setAccessoryActivationPolicy(const QString& reason);

// Hides a visible timeline; otherwise runs `prepare` (the request to present it afresh) and opens
// it, after a password check when `lockOn`. `authenticate` gets the reason text and a completion
// taking the answer.
using Authenticator = std::function<void(const QString& reason, std::function<void(bool)> done)>;
void toggleTimeline(WindowRegistry& windows, bool lockOn, std::function<void()> prepare, Authenticator authenticate);

} // namespace WindowPresenter
} // namespace pastframe
