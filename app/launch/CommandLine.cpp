#include "app/launch/CommandLine.h"

#include "app/launch/AppLogging.h"
#include "engine/base/AppInfo.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <utility>

namespace pastframe {

CommandLine CommandLine::parse(const QStringList& arguments) {
    CommandLine result;
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            result.action = Action::help;
            return result;
        }
        if (argument == QLatin1String("--version") || argument == QLatin1String("-v")) {
            result.action = Action::version;
            return result;
        }
        if (argument == QLatin1String("--verbose")) {
            result.verbose = true;
            continue;
        }
        result.action = Action::invalid;
        result.problem = argument.startsWith(QLatin1Char('-'))
                             ? QStringLiteral("unknown option '%1'").arg(argument)
                             : QStringLiteral("unexpected argument '%1'").arg(argument);
        return result;
    }
    return result;
}

CommandLine CommandLine::parse(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return parse(arguments);
}

QString CommandLine::usage(const QString& timelineShortcut) {
    const QString name = AppInfo::displayName();
    const std::pair<const char*, const char*> options[] = {
        {"--verbose", "log every detail, not only the events that matter"},
        {"-h, --help", "show this text and exit"},
        {"-v, --version", "show the version and exit"},
    };
    qsizetype width = 0;
    for (const auto& [names, what] : options)
        width = std::max(width, qsizetype(std::strlen(names)));
    QString optionLines;
    for (const auto& [names, what] : options)
        optionLines +=
            QStringLiteral("  %1  %2\n").arg(QString::fromLatin1(names), -int(width)).arg(QString::fromLatin1(what));

    const QString log = AppLogging::defaultLogFilePath();
    return QStringLiteral("Usage: pastframe [--verbose]\n"
                          "\n"
                          "%1 keeps a private, searchable memory of what you saw and heard on this computer.\n"
                          "It runs in the background with an icon in the system tray: click the icon for its menu\n"
                          "(the recording switches, Settings and Quit). It needs an X11 (Xorg) session.\n"
                          "\n"
                          "The timeline opens and closes with %2, from any application;\n"
                          "choose another shortcut in Settings, General. The tray icon's tooltip names it too.\n"
                          "\n"
                          "Options:\n"
                          "%3"
                          "\n"
                          "Starting it again while it runs brings the running one forward.\n"
                          "Stop it with \"Quit %1\" in the tray menu (Ctrl+Q), or with: pkill -x pastframe\n"
                          "\n"
                          "It logs to standard error and to %4\n"
                          "(the %5 runs before: %6.1 to .%5).\n")
        .arg(name, timelineShortcut, optionLines, log, QString::number(AppLogging::kKeptLogFiles),
             QFileInfo(log).fileName());
}

QString CommandLine::versionText() {
    return AppInfo::displayName() + QLatin1Char(' ') + AppInfo::shortVersion().section(QLatin1Char(' '), 1) +
           QLatin1Char('\n');
}

} // namespace pastframe
