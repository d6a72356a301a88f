#include "capture/BrowserProcesses.h"

#include "capture/BrowserIdentity.h"

namespace pastframe::BrowserProcessRules {

std::optional<QString> browserOfWindow(const std::optional<QString>& windowClass,
                                       const std::optional<BrowserProcess>& process) {
    if (BrowserIdentity::isBrowser(windowClass))
        return windowClass;
    if (process && BrowserIdentity::isBrowser(process->browser))
        return process->browser;
    return std::nullopt;
}

bool isAlwaysPrivate(const QString& browser, const std::optional<BrowserProcess>& process) {
    using BrowserIdentity::BrowserFamily;
    if (BrowserIdentity::isAlwaysPrivateBrowser(browser))
        return true;
    if (BrowserIdentity::browserFamily(browser) != BrowserFamily::firefox)
        return false;
    const bool firefoxProcess = process && BrowserIdentity::browserFamily(process->browser) == BrowserFamily::firefox;
    return !firefoxProcess || process->privateProfile.value_or(true);
}

} // namespace pastframe::BrowserProcessRules
