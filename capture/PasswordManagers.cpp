#include "capture/PasswordManagers.h"

namespace pastframe {

QSet<QString> builtInPasswordManagerBundleIdentifiers() {
    static const QSet<QString> kManagers = {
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
    return kManagers;
}

} // namespace pastframe
