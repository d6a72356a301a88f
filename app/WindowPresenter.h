#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace pastframe {

// Brings the program's own windows to the front. Pastframe lives in the system tray and has no
// taskbar entry of its own to show or hide while a window is open, so setAccessoryActivationPolicy
// has nothing to switch; it only logs, at debug level, that there is nothing to do.
namespace WindowPresenter {

enum class Target { onboarding, settings, timeline };

QString name(Target target);
QString timelineTitle();
QString onboardingTitle();

// The target's top-level window, latest first: by object name ("onboarding", "timeline") or title;
// settings only among visible windows.
QWidget* findWindow(Target target);
// Opens the target through `open` on the next turn of the event loop, focuses it at once and
// again 150 ms later (a window made only after the first pass is found by the second).
void present(Target target, std::function<void()> open);
void activateAndFocus(Target target);
void setAccessoryActivationPolicy(const QString& reason);

// Hides a visible timeline; otherwise opens it, after a password check when `lockOn`.
// `authenticate` gets the reason text and a completion taking the answer.
using Authenticator = std::function<void(const QString& reason, std::function<void(bool)> done)>;
void toggleTimeline(bool lockOn, std::function<void()> open, Authenticator authenticate);

} // namespace WindowPresenter
} // namespace pastframe
