#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace pastframe::BrowserIdentity {

// The web browsers the program treats specially, by the WM_CLASS class of their windows, in lower
// case: a browser's class is compared without regard to letter case, since packagings (snap,
// flatpak, distributions' own builds) spell the same browser differently.
inline const QSet<QString>& browserBundleIdentifiers() {
    static const QSet<QString> kBrowsers = {
        // Firefox and the browsers built on it.
        QStringLiteral("firefox"),
        QStringLiteral("firefox-esr"),
        QStringLiteral("firefox-beta"),
        QStringLiteral("firefox-nightly"),
        QStringLiteral("nightly"),
        QStringLiteral("firefoxdeveloperedition"),
        QStringLiteral("firefox-developer-edition"),
        QStringLiteral("firefox-aurora"),
        QStringLiteral("firefox_firefox"),
        QStringLiteral("org.mozilla.firefox"),
        QStringLiteral("librewolf"),
        QStringLiteral("io.gitlab.librewolf-community"),
        QStringLiteral("floorp"),
        QStringLiteral("one.ablaze.floorp"),
        QStringLiteral("waterfox"),
        QStringLiteral("waterfox-g"),
        QStringLiteral("waterfox-current"),
        QStringLiteral("waterfox-classic"),
        QStringLiteral("net.waterfox.waterfox"),
        QStringLiteral("tor browser"),
        QStringLiteral("torbrowser"),
        QStringLiteral("mullvad browser"),
        QStringLiteral("mullvadbrowser"),
        QStringLiteral("zen"),
        QStringLiteral("zen-alpha"),
        QStringLiteral("zen-beta"),
        QStringLiteral("app.zen_browser.zen"),
        QStringLiteral("icecat"),
        QStringLiteral("palemoon"),
        QStringLiteral("pale moon"),
        QStringLiteral("seamonkey"),
        // Chromium and the browsers built on it.
        QStringLiteral("chromium"),
        QStringLiteral("chromium-browser"),
        QStringLiteral("chromium_chromium"),
        QStringLiteral("org.chromium.chromium"),
        QStringLiteral("io.github.ungoogled_software.ungoogled_chromium"),
        QStringLiteral("google-chrome"),
        QStringLiteral("google-chrome-beta"),
        QStringLiteral("google-chrome-unstable"),
        QStringLiteral("com.google.chrome"),
        QStringLiteral("brave-browser"),
        QStringLiteral("brave-browser-beta"),
        QStringLiteral("brave-browser-nightly"),
        QStringLiteral("com.brave.browser"),
        QStringLiteral("microsoft-edge"),
        QStringLiteral("microsoft-edge-beta"),
        QStringLiteral("microsoft-edge-dev"),
        QStringLiteral("com.microsoft.edge"),
        QStringLiteral("vivaldi"),
        QStringLiteral("vivaldi-stable"),
        QStringLiteral("vivaldi-snapshot"),
        QStringLiteral("com.vivaldi.vivaldi"),
        QStringLiteral("opera"),
        QStringLiteral("opera-beta"),
        QStringLiteral("opera-developer"),
        QStringLiteral("com.opera.opera"),
        QStringLiteral("yandex-browser"),
        QStringLiteral("yandex-browser-beta"),
        QStringLiteral("thorium-browser"),
        // WebKit and Qt WebEngine browsers.
        QStringLiteral("epiphany"),
        QStringLiteral("org.gnome.epiphany"),
        QStringLiteral("falkon"),
        QStringLiteral("org.kde.falkon"),
        QStringLiteral("midori"),
        QStringLiteral("org.midori_browser.midori"),
        QStringLiteral("qutebrowser"),
        QStringLiteral("org.qutebrowser.qutebrowser"),
    };
    return kBrowsers;
}

inline bool isBrowser(const std::optional<QString>& bundleIdentifier) {
    return bundleIdentifier && browserBundleIdentifiers().contains(bundleIdentifier->toLower());
}

// Browsers that keep no history in any window (Tor Browser, Mullvad Browser): every window of
// theirs is a private one, whatever its title or accessible texts say.
inline bool isAlwaysPrivateBrowser(const std::optional<QString>& bundleIdentifier) {
    static const QSet<QString> kAlwaysPrivate = {
        QStringLiteral("tor browser"),
        QStringLiteral("torbrowser"),
        QStringLiteral("mullvad browser"),
        QStringLiteral("mullvadbrowser"),
    };
    return bundleIdentifier && kAlwaysPrivate.contains(bundleIdentifier->toLower());
}

// Lower-case words that mark a private window in its title or accessible texts; tried in order.
inline const QStringList& privateWindowKeywords() {
    static const QStringList kKeywords = {
        QStringLiteral("incognito"),
        QStringLiteral("private browsing"),
        QStringLiteral("private window"),
        QStringLiteral("private tab"),
        QStringLiteral("inprivate"),
        QStringLiteral("privat surfning"),
        QStringLiteral("privates surfen"),
        QString::fromUtf8("navigation priv\u00e9e"),
        QString::fromUtf8("navegaci\u00f3n privada"),
        QStringLiteral("navigazione privata"),
    };
    return kKeywords;
}

// Whether a text holds one of the private-window keywords. Composed and decomposed accents must
// match each other, so both sides are compared in composed form.
inline bool textIndicatesPrivateWindow(const QString& text) {
    const QString folded = text.normalized(QString::NormalizationForm_C).toLower();
    for (const QString& keyword : privateWindowKeywords())
        if (folded.contains(keyword))
            return true;
    return false;
}

inline bool titleIndicatesPrivateWindow(const std::optional<QString>& title) {
    return title && textIndicatesPrivateWindow(*title);
}

// Whether a window is private by what it shows of itself, without asking the browser: its title
// carries a private-window keyword, whatever its class (a browser started under a class of its own,
// or one not listed above, still names its private windows so), or it is a window of a browser
// whose every window is private.
inline bool windowLooksPrivate(const std::optional<QString>& bundleIdentifier, const std::optional<QString>& title) {
    return titleIndicatesPrivateWindow(title) || isAlwaysPrivateBrowser(bundleIdentifier);
}

} // namespace pastframe::BrowserIdentity
