#include "capture/BrowserProcesses.h"

#include "capture/BrowserIdentity.h"

#include <QSet>
#include <algorithm>
#include <vector>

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

namespace {

// A command-line option as GLib and Qt parse them.
struct Option {
    QString name;    // the long form
    QChar shortName; // none when null
    bool takesValue;
};

// The options given on the command line (`arguments`, the program itself first), by their long
// forms. "-ab" is "-a -b"; a short option's value is the rest of its word, else the next word; a
// long option's follows "=", else is the next word; "--" ends the options. A flag given a value
// ("--flag=1") is refused by the program, which then does not start: it is not counted.
QSet<QString> givenOptions(const std::vector<Option>& options, const QStringList& arguments) {
    QSet<QString> given;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--"))
            break;
        if (argument.startsWith(QLatin1String("--"))) {
            const qsizetype equals = argument.indexOf(u'=');
            const QString name = argument.left(equals);
            for (const Option& option : options) {
                if (option.name != name || (equals >= 0 && !option.takesValue))
                    continue;
                given.insert(option.name);
                if (option.takesValue && equals < 0)
                    ++i;
            }
            continue;
        }
        if (argument.size() < 2 || argument[0] != u'-')
            continue;
        for (qsizetype j = 1; j < argument.size(); ++j) {
            const auto option = std::find_if(options.begin(), options.end(),
                                             [&](const Option& known) { return known.shortName == argument[j]; });
            if (option == options.end())
                continue;
            given.insert(option->name);
            if (option->takesValue) {
                if (j + 1 == argument.size())
                    ++i;
                break;
            }
        }
    }
    return given;
}

} // namespace

bool argumentsStartPrivateWindows(const QString& program, const QStringList& arguments) {
    if (program == QLatin1String("epiphany")) {
        static const std::vector<Option> kOptions{
            {QStringLiteral("--incognito-mode"), u'i', false},
            {QStringLiteral("--private-instance"), u'p', false},
            {QStringLiteral("--load-session"), u'l', true},
            {QStringLiteral("--profile"), QChar(), true},
        };
        const QSet<QString> given = givenOptions(kOptions, arguments);
        // A private instance without a profile of the user's runs on a throwaway one, deleted as it
        // ends: what it records goes with it. Given a profile, it keeps its history there.
        return given.contains(QStringLiteral("--incognito-mode")) ||
               (given.contains(QStringLiteral("--private-instance")) && !given.contains(QStringLiteral("--profile")));
    }
    if (program == QLatin1String("falkon")) {
        static const std::vector<Option> kOptions{
            {QStringLiteral("--private-browsing"), u'i', false}, {QStringLiteral("--profile"), u'p', true},
            {QStringLiteral("--current-tab"), u'c', true},       {QStringLiteral("--open-window"), u'u', true},
            {QStringLiteral("--wmclass"), QChar(), true},
        };
        return givenOptions(kOptions, arguments).contains(QStringLiteral("--private-browsing"));
    }
    return false;
}

bool isDesktopPortalProgram(QString path) {
    if (path.endsWith(QLatin1String(" (deleted)")))
        path.chop(10);
    return path.section(u'/', -1).startsWith(QLatin1String("xdg-desktop-portal-"));
}

std::optional<QString> historyDatabaseOf(const QString& program) {
    if (program == QLatin1String("epiphany"))
        return QStringLiteral("ephy-history.db");
    if (program == QLatin1String("falkon"))
        return QStringLiteral("browsedata.db");
    return std::nullopt;
}

} // namespace pastframe::BrowserProcessRules
