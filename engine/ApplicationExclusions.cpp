#include "engine/ApplicationExclusions.h"

#include "engine/base/AppLogger.h"

#include <algorithm>

namespace pastframe::ApplicationExclusions {

const QSet<QString>& builtInPasswordManagerBundleIdentifiers() {
    // The WM_CLASS classes of the password managers that run on a Linux desktop, and every other
    // name their windows or .desktop files carry where letter case alone does not tell them from
    // those: the Flatpak application ids (a Flatpak's desktop id, and the class of windows named
    // by their application id), Electron's instance names and the names of their Snaps (whose
    // others, such as "keepassxc" or "bitwarden", differ from a class only in letter case).
    // Seahorse and KWallet Manager stand for the system's own password manager.
    static const QSet<QString> kIdentifiers = {
        QStringLiteral("KeePassXC"),
        QStringLiteral("org.keepassxc.KeePassXC"),
        QStringLiteral("1Password"),
        QStringLiteral("com.onepassword.OnePassword"),
        QStringLiteral("Bitwarden"),
        QStringLiteral("com.bitwarden.desktop"),
        QStringLiteral("Enpass"),
        QStringLiteral("Proton Pass"),
        QStringLiteral("proton-pass"),
        QStringLiteral("me.proton.Pass"),
        QStringLiteral("NordPass"),
        QStringLiteral("Keeper Password Manager"),
        QStringLiteral("Seahorse"),
        QStringLiteral("org.gnome.seahorse.Application"),
        QStringLiteral("kwalletmanager5"),
        QStringLiteral("org.kde.kwalletmanager5"),
        QStringLiteral("org.kde.kwalletmanager"),
    };
    return kIdentifiers;
}

ExcludedApplications::ExcludedApplications(const QSet<QString>& identifiers) {
    for (const QString& identifier : identifiers)
        m_folded.insert(identifier.toCaseFolded());
}

bool ExcludedApplications::excludes(const QString& name) const {
    return !m_folded.isEmpty() && m_folded.contains(name.toCaseFolded());
}

bool ExcludedApplications::excludesAny(const QSet<QString>& names) const {
    return std::any_of(names.begin(), names.end(), [this](const QString& name) { return excludes(name); });
}

bool ExcludedApplications::excludesWindow(const std::optional<QString>& className,
                                          const std::optional<QString>& instanceName) const {
    return (className && excludes(*className)) || (instanceName && excludes(*instanceName));
}

bool isAppBundleIdentifier(const QString& identifier) {
    const QString lowered = identifier.toLower();
    return !lowered.contains(QLatin1String(".helper")) && !lowered.contains(QLatin1String(".loginwindow")) &&
           !lowered.contains(QLatin1String(".widgetextension"));
}

QSet<QString> removeNonAppExclusions(const QSet<QString>& identifiers) {
    QSet<QString> kept;
    for (const QString& identifier : identifiers)
        if (isAppBundleIdentifier(identifier))
            kept.insert(identifier);
    if (kept.size() < identifiers.size())
        qCInfo(AppLogger::privacy(), "Removed %lld non-app exclusion identifiers from settings",
               static_cast<long long>(identifiers.size() - kept.size()));
    return kept;
}

} // namespace pastframe::ApplicationExclusions
