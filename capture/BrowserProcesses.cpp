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
    if (const std::optional<QString> program = BrowserIdentity::programOfPrivateProcesses(browser))
        return !process || process->browser != *program || process->privateProfile.value_or(true);
    if (BrowserIdentity::browserFamily(browser) != BrowserFamily::firefox)
        return false;
    const bool firefoxProcess = process && BrowserIdentity::browserFamily(process->browser) == BrowserFamily::firefox;
    return !firefoxProcess || process->privateProfile.value_or(true);
}

bool argumentsStartPrivateWindows(const QString& program, const QStringList& arguments) {
    // Their options as GLib and Qt parse them: "-ab" is "-a -b"; a short option's value is the rest
    // of its word, else the next word; a long option's follows "=", else is the next word; "--" ends
    // the options.
    struct Options {
        QString privateWindows;    // the long option
        QChar privateWindowsShort; // and its short form
        QStringList longWithValue; // options that take a value
        QString shortWithValue;
    };
    static const Options kEpiphany{QStringLiteral("--incognito-mode"),
                                   u'i',
                                   {QStringLiteral("--load-session"), QStringLiteral("--profile")},
                                   QStringLiteral("l")};
    static const Options kFalkon{QStringLiteral("--private-browsing"),
                                 u'i',
                                 {QStringLiteral("--profile"), QStringLiteral("--current-tab"),
                                  QStringLiteral("--open-window"), QStringLiteral("--wmclass")},
                                 QStringLiteral("pcu")};
    const Options* options = program == QLatin1String("epiphany") ? &kEpiphany
                             : program == QLatin1String("falkon") ? &kFalkon
                                                                  : nullptr;
    if (!options)
        return false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--"))
            return false;
        if (argument.startsWith(QLatin1String("--"))) {
            if (argument == options->privateWindows)
                return true;
            if (options->longWithValue.contains(argument))
                ++i;
            continue;
        }
        if (argument.size() < 2 || argument[0] != u'-')
            continue;
        for (qsizetype j = 1; j < argument.size(); ++j) {
            if (argument[j] == options->privateWindowsShort)
                return true;
            if (options->shortWithValue.contains(argument[j])) {
                if (j + 1 == argument.size())
                    ++i;
                break;
            }
        }
    }
    return false;
}

std::optional<QString> historyDatabaseOf(const QString& program) {
    if (program == QLatin1String("epiphany"))
        return QStringLiteral("ephy-history.db");
    if (program == QLatin1String("falkon"))
        return QStringLiteral("browsedata.db");
    return std::nullopt;
}

} // namespace pastframe::BrowserProcessRules
