#include "app/launch/CommandLine.h"

#include "app/launch/AppLogging.h"
#include "engine/AppInfo.h"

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

QString CommandLine::usage() {
    const QString name = AppInfo::displayName();
    return QStringLiteral("Usage: pastframe [--verbose]\n"
                          "\n"
                          "%1 keeps a private, searchable memory of what you saw and heard on this computer.\n"
                          "It runs in the background with an icon in the system tray: click the icon for its menu.\n"
                          "It needs an X11 (Xorg) session.\n"
                          "\n"
                          "Options:\n"
                          "  --verbose   log every detail, not only the events that matter\n"
                          "  -h, --help  show this text and exit\n"
                          "  -v, --version  show the version and exit\n"
                          "\n"
                          "Starting it again while it runs brings the running one forward.\n"
                          "Stop it with \"Quit %1\" in the tray menu (Ctrl+Q), or with: pkill -x pastframe\n"
                          "It logs to standard error and to %2\n")
        .arg(name, AppLogging::defaultLogFilePath());
}

QString CommandLine::versionText() {
    return AppInfo::displayName() + QLatin1Char(' ') + AppInfo::shortVersion().section(QLatin1Char(' '), 1) +
           QLatin1Char('\n');
}

} // namespace pastframe
