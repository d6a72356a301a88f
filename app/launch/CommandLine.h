#pragma once

#include <QString>
#include <QStringList>

namespace pastframe {

// What the user asked for on the command line. Parsed before anything else starts, so that
// --help and --version never open the store, take the instance lock or touch the display.
struct CommandLine {
    enum class Action { run, help, version, invalid };

    Action action = Action::run;
    // Log every detail, not only the events that matter.
    bool verbose = false;
    // For `invalid`: what was wrong, in one line.
    QString problem;

    // `arguments` without the program name.
    static CommandLine parse(const QStringList& arguments);
    static CommandLine parse(int argc, char** argv);

    // `timelineShortcut` is the stored shortcut of the timeline, as the user sees it.
    static QString usage(const QString& timelineShortcut);
    static QString versionText();
};

} // namespace pastframe
