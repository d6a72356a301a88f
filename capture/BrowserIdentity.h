#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace pastframe::BrowserIdentity {

// The web browsers the program treats specially, by the WM_CLASS class of their windows.
inline const QSet<QString>& browserBundleIdentifiers() {
    static const QSet<QString> kBrowsers = {
        QStringLiteral("firefox"),        QStringLiteral("firefox-esr"),
        QStringLiteral("Google-chrome"),  QStringLiteral("Google-chrome-unstable"),
        QStringLiteral("Chromium"),       QStringLiteral("chromium"),
        QStringLiteral("Brave-browser"),  QStringLiteral("Microsoft-edge"),
        QStringLiteral("Vivaldi-stable"),
    };
    return kBrowsers;
}

inline bool isBrowser(const std::optional<QString>& bundleIdentifier) {
    return bundleIdentifier && browserBundleIdentifiers().contains(*bundleIdentifier);
}

// Lower-case words that mark a private window in its title or accessible texts; tried in order.
inline const QStringList& privateWindowKeywords() {
    static const QStringList kKeywords = {
        QStringLiteral("incognito"),
        QStringLiteral("private browsing"),
        QStringLiteral("private window"),
        QStringLiteral("private tab"),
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

} // namespace pastframe::BrowserIdentity
