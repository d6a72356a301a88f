#include "capture/BrowserWindowOwnership.h"

namespace pastframe {

namespace {

// A chain of dialogs, each transient for the one before, is rarely more than two long; a longer
// one, or a loop, leaves the window's owner unknown.
constexpr int kOwnerChain = 8;

bool sameInstance(const BrowserWindowTies& a, const BrowserWindowTies& b) {
    if (a.processID && b.processID)
        return *a.processID == *b.processID;
    return a.browser.compare(b.browser, Qt::CaseInsensitive) == 0;
}

} // namespace

bool BrowserWindowOwnership::speaksForItself(const std::optional<QByteArray>& role, bool normalType) {
    return normalType && role && (*role == "browser" || *role == "pop-up");
}

BrowserWindowOwnership::BrowserWindowOwnership(std::vector<BrowserWindowTies> openWindows, OwnPrivateState ownState)
    : m_openWindows(std::move(openWindows)), m_ownState(std::move(ownState)) {}

bool BrowserWindowOwnership::isPrivate(const BrowserWindowTies& window) {
    return judge(window, 0);
}

bool BrowserWindowOwnership::judge(const BrowserWindowTies& window, int depth) {
    const std::optional<bool> own = ownStateOf(window);
    if (own == true)
        return true;
    if (const BrowserWindowTies* owner = ownerOf(window)) {
        if (depth >= kOwnerChain || judge(*owner, depth + 1))
            return true;
        // The window it serves is known not to be private. A window of the browser's own kind still
        // needs its own markers known: it may be a private window opened from a normal one.
        return window.speaksForItself && !own.has_value();
    }
    if (!window.speaksForItself && privateWindowOpenBeside(window))
        return true;
    return !own.has_value();
}

std::optional<bool> BrowserWindowOwnership::ownStateOf(const BrowserWindowTies& window) {
    const auto [known, isNew] = m_ownStates.try_emplace(window.window);
    if (isNew)
        known->second = m_ownState ? m_ownState(window) : std::nullopt;
    return known->second;
}

const BrowserWindowTies* BrowserWindowOwnership::ownerOf(const BrowserWindowTies& window) const {
    if (window.transientFor == 0 || window.transientFor == window.window)
        return nullptr;
    for (const BrowserWindowTies& other : m_openWindows)
        if (other.window == window.transientFor && sameInstance(window, other))
            return &other;
    return nullptr;
}

bool BrowserWindowOwnership::privateWindowOpenBeside(const BrowserWindowTies& window) {
    for (const BrowserWindowTies& other : m_openWindows) {
        if (other.window == window.window || !sameInstance(window, other))
            continue;
        const std::optional<bool> state = ownStateOf(other);
        // A window that does not speak for itself, whose state is unknown, tells nothing of a
        // private window: it is judged the same way.
        if (state == true || (other.speaksForItself && !state.has_value()))
            return true;
    }
    return false;
}

} // namespace pastframe
