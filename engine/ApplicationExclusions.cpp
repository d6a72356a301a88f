#include "engine/ApplicationExclusions.h"

#include "engine/AppLogger.h"

namespace pastframe::ApplicationExclusions {

const QSet<QString>& builtInPasswordManagerBundleIdentifiers() {
    // WM_CLASS class strings of the password managers that run on a Linux desktop. Seahorse and
    // KWallet Manager stand for the system's own password manager.
    static const QSet<QString> kIdentifiers = {
        QStringLiteral("KeePassXC"),
        QStringLiteral("1Password"),
        QStringLiteral("Bitwarden"),
        QStringLiteral("Enpass"),
        QStringLiteral("Proton Pass"),
        QStringLiteral("NordPass"),
        QStringLiteral("Keeper Password Manager"),
        QStringLiteral("Seahorse"),
        QStringLiteral("kwalletmanager5"),
    };
    return kIdentifiers;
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
