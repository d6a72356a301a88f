#pragma once

#include "capture/PrivateWindowWords.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace pastframe::BrowserIdentity {

// The engine a browser is built on: it says what the browser's address field is called, and whether
// a profile of its can keep every window private.
enum class BrowserFamily { firefox, chromium, other };

// The web browsers the program treats specially, by the WM_CLASS class of their windows, in lower
// case, with the engine each is built on: a browser's class is compared without regard to letter
// case, since packagings (snap, flatpak, distributions' own builds) spell the same browser
// differently.
inline const QHash<QString, BrowserFamily>& browserFamilies() {
    // Firefox and the browsers built on it.
    static constexpr const char* kFirefox[] = {
        "firefox",
        "firefox-esr",
        "firefox-beta",
        "firefox-nightly",
        "nightly",
        "firefoxdeveloperedition",
        "firefox-developer-edition",
        "firefox-aurora",
        "firefox_firefox",
        "org.mozilla.firefox",
        "librewolf",
        "io.gitlab.librewolf-community",
        "floorp",
        "one.ablaze.floorp",
        "waterfox",
        "waterfox-g",
        "waterfox-current",
        "waterfox-classic",
        "net.waterfox.waterfox",
        "tor browser",
        "torbrowser",
        "mullvad browser",
        "mullvadbrowser",
        "zen",
        "zen-alpha",
        "zen-beta",
        "app.zen_browser.zen",
        "icecat",
        "palemoon",
        "pale moon",
        "seamonkey",
    };
    // Chromium and the browsers built on it.
    static constexpr const char* kChromium[] = {
        "chromium",
        "chromium-browser",
        "chromium_chromium",
        "org.chromium.chromium",
        "io.github.ungoogled_software.ungoogled_chromium",
        "google-chrome",
        "google-chrome-beta",
        "google-chrome-unstable",
        "com.google.chrome",
        "brave-browser",
        "brave-browser-beta",
        "brave-browser-nightly",
        "com.brave.browser",
        "microsoft-edge",
        "microsoft-edge-beta",
        "microsoft-edge-dev",
        "com.microsoft.edge",
        "vivaldi",
        "vivaldi-stable",
        "vivaldi-snapshot",
        "com.vivaldi.vivaldi",
        "opera",
        "opera-beta",
        "opera-developer",
        "com.opera.opera",
        "yandex-browser",
        "yandex-browser-beta",
        "thorium-browser",
    };
    // WebKit and Qt WebEngine browsers.
    static constexpr const char* kOther[] = {
        "epiphany", "org.gnome.epiphany",        "falkon",      "org.kde.falkon",
        "midori",   "org.midori_browser.midori", "qutebrowser", "org.qutebrowser.qutebrowser",
    };
    static const QHash<QString, BrowserFamily> kBrowsers = [] {
        QHash<QString, BrowserFamily> browsers;
        for (const char* windowClass : kFirefox)
            browsers.insert(QString::fromLatin1(windowClass), BrowserFamily::firefox);
        for (const char* windowClass : kChromium)
            browsers.insert(QString::fromLatin1(windowClass), BrowserFamily::chromium);
        for (const char* windowClass : kOther)
            browsers.insert(QString::fromLatin1(windowClass), BrowserFamily::other);
        return browsers;
    }();
    return kBrowsers;
}

// The family of a listed browser, by its class in any letter case; nullopt for any other class.
inline std::optional<BrowserFamily> browserFamily(const std::optional<QString>& bundleIdentifier) {
    if (!bundleIdentifier)
        return std::nullopt;
    const auto found = browserFamilies().constFind(bundleIdentifier->toLower());
    return found == browserFamilies().constEnd() ? std::nullopt : std::optional<BrowserFamily>(*found);
}

inline bool isBrowser(const std::optional<QString>& bundleIdentifier) {
    return browserFamily(bundleIdentifier).has_value();
}

// The listed browser a program file runs (its path as /proc/PID/exe gives it), named as the list
// above names it; nullopt for any other program. A browser started under a window class of its own
// (`chromium --class=MyChrome`) is still a browser by its program. Only browsers' own program files
// are listed, by name: the runtime of Electron applications (an editor, a chat client) is Chromium
// too, but under the application's own name, and those must not count as browsers whose windows
// are left out whenever their private state is unknown. A program that was replaced while it runs
// (an upgrade) reads "PATH (deleted)".
inline std::optional<QString> browserOfExecutable(QString path) {
    static const QHash<QString, QString> kExecutables = {
        // Chromium and the browsers built on it; snap's Chromium runs a program named chrome.
        {QStringLiteral("chromium"), QStringLiteral("chromium")},
        {QStringLiteral("chromium-browser"), QStringLiteral("chromium-browser")},
        {QStringLiteral("chrome"), QStringLiteral("google-chrome")},
        {QStringLiteral("brave"), QStringLiteral("brave-browser")},
        {QStringLiteral("msedge"), QStringLiteral("microsoft-edge")},
        {QStringLiteral("vivaldi-bin"), QStringLiteral("vivaldi")},
        {QStringLiteral("opera"), QStringLiteral("opera")},
        {QStringLiteral("yandex_browser"), QStringLiteral("yandex-browser")},
        {QStringLiteral("thorium"), QStringLiteral("thorium-browser")},
        // Firefox and the browsers built on it.
        {QStringLiteral("firefox"), QStringLiteral("firefox")},
        {QStringLiteral("firefox-bin"), QStringLiteral("firefox")},
        {QStringLiteral("firefox-esr"), QStringLiteral("firefox-esr")},
        {QStringLiteral("librewolf"), QStringLiteral("librewolf")},
        {QStringLiteral("waterfox"), QStringLiteral("waterfox")},
        {QStringLiteral("floorp"), QStringLiteral("floorp")},
        {QStringLiteral("zen"), QStringLiteral("zen")},
        {QStringLiteral("zen-bin"), QStringLiteral("zen")},
        {QStringLiteral("icecat"), QStringLiteral("icecat")},
        {QStringLiteral("palemoon"), QStringLiteral("palemoon")},
        {QStringLiteral("seamonkey"), QStringLiteral("seamonkey")},
        // WebKit and Qt WebEngine browsers (qutebrowser runs as python: its class alone tells).
        {QStringLiteral("epiphany"), QStringLiteral("epiphany")},
        {QStringLiteral("falkon"), QStringLiteral("falkon")},
        {QStringLiteral("midori"), QStringLiteral("midori")},
    };
    if (path.endsWith(QLatin1String(" (deleted)")))
        path.chop(10);
    const auto found = kExecutables.constFind(path.section(u'/', -1));
    return found == kExecutables.constEnd() ? std::nullopt : std::optional<QString>(*found);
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

// The browsers that open their private windows only in processes of their own, which keep no
// history: GNOME Web (its incognito mode) and Falkon (its private browsing). The process tells
// whether a window of theirs is private (BrowserProcessRules::isAlwaysPrivate), in any language;
// their accessibility trees do not: GNOME Web's incognito window shows the same tree as a normal
// one, and both offer "New Incognito Window" or "New Private Window" in every window. Gives the
// program those processes run, as browserOfExecutable names it; nullopt for any other browser.
inline std::optional<QString> programOfPrivateProcesses(const std::optional<QString>& bundleIdentifier) {
    static const QHash<QString, QString> kBrowsers = {
        {QStringLiteral("epiphany"), QStringLiteral("epiphany")},
        {QStringLiteral("org.gnome.epiphany"), QStringLiteral("epiphany")},
        {QStringLiteral("falkon"), QStringLiteral("falkon")},
        {QStringLiteral("org.kde.falkon"), QStringLiteral("falkon")},
    };
    if (!bundleIdentifier)
        return std::nullopt;
    const auto found = kBrowsers.constFind(bundleIdentifier->toLower());
    return found == kBrowsers.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

// Lower-case words that mark a private window anywhere in its title or accessible texts, in the
// browsers whose translations are not at hand; PrivateWindowWords adds those of the installed
// browsers, in every language they ship.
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

inline bool titleIndicatesPrivateWindow(const std::optional<QString>& title) {
    return title && PrivateWindowWords::titleMarksPrivate(*title);
}

// Whether a window is private by what it shows of itself, without asking the browser: its title
// carries a private-window keyword, whatever its class (a browser started under a class of its own,
// or one not listed above, still names its private windows so), or it is a window of a browser
// whose every window is private.
inline bool windowLooksPrivate(const std::optional<QString>& bundleIdentifier, const std::optional<QString>& title) {
    return titleIndicatesPrivateWindow(title) || isAlwaysPrivateBrowser(bundleIdentifier);
}

} // namespace pastframe::BrowserIdentity
