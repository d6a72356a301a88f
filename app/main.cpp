#include "app/PastframeApp.h"
#include "app/launch/AppLogging.h"
#include "app/launch/CommandLine.h"
#include "app/launch/InstanceLock.h"
#include "app/launch/ProcessPrivacy.h"
#include "app/launch/QuitTiming.h"
#include "app/x11/X11DisplayCheck.h"
#include "capture/tesseract/SingleThreadedOpenMP.h"
#include "engine/JsonSettingsFormat.h"
#include "engine/OstrelSettings.h"
#include "engine/base/AppLogger.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

constexpr int kComeForwardTimeoutMs = 15'000;

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
}

// Another Pastframe of this user is running: bring it forward instead of starting a second recorder.
int forwardToRunningInstance(int& argc, char** argv, const pastframe::InstanceLock& lock) {
    QCoreApplication core(argc, argv);
    const auto pid = lock.holder();
    const QString which = pid ? QStringLiteral(" (process %1)").arg(*pid) : QString();
    if (lock.askRunningInstanceToComeForward(kComeForwardTimeoutMs)) {
        print(stdout, QStringLiteral("Pastframe is already running%1; brought it forward.\n").arg(which));
        return 0;
    }
    print(stderr, QStringLiteral("pastframe: Pastframe is already running%1 but did not answer; not starting a "
                                 "second one.\n")
                      .arg(which));
    return 1;
}

// Read from the settings file alone, and only read: --help opens neither the store nor the display,
// and a file with a mistake is left for the real start to keep aside, salvage and tell the user of
// (opening it as the program does would rewrite it, and nobody would be told). Such a file gives
// the default shortcut here.
QString storedTimelineShortcut() {
    pastframe::OstrelSettings settings(
        pastframe::JsonSettingsFormat::open(pastframe::OstrelSettings::standardSettingsPath()));
    return settings.timelineToggleShortcut().displayString();
}

} // namespace

int main(int argc, char** argv) {
    using pastframe::CommandLine;
    const CommandLine commandLine = CommandLine::parse(argc, argv);
    switch (commandLine.action) {
    case CommandLine::Action::help:
        print(stdout, CommandLine::usage(storedTimelineShortcut()));
        return 0;
    case CommandLine::Action::version:
        print(stdout, CommandLine::versionText());
        return 0;
    case CommandLine::Action::invalid:
        print(stderr, QStringLiteral("pastframe: %1\nTry 'pastframe --help'.\n").arg(commandLine.problem));
        return 2;
    case CommandLine::Action::run:
        break;
    }
    if (const auto problem = pastframe::x11DisplayProblem()) {
        print(stderr, QStringLiteral("pastframe: %1\n").arg(*problem));
        return 1;
    }
    pastframe::ensureSingleThreadedOpenMP(argc, argv);
    // Before the store, the keyring or a screenshot is touched.
    const pastframe::ProcessPrivacy::Outcome privacy = pastframe::ProcessPrivacy::forbidCoreDumpsAndTracing();

    // Taken before anything opens the store: a second recorder would clean up the first one's
    // open video segment as a crash's leftover.
    auto lock = std::make_unique<pastframe::InstanceLock>(pastframe::InstanceLock::defaultFolder());
    switch (lock->tryAcquire()) {
    case pastframe::InstanceLock::Outcome::heldElsewhere:
        return forwardToRunningInstance(argc, argv, *lock);
    case pastframe::InstanceLock::Outcome::failed:
        print(stderr, QStringLiteral("pastframe: %1; cannot make sure no other Pastframe runs, starting anyway.\n")
                          .arg(lock->errorText()));
        break;
    case pastframe::InstanceLock::Outcome::acquired:
        break;
    }

    pastframe::AppLogging::install(commandLine.verbose ? pastframe::AppLogging::Detail::everything
                                                       : pastframe::AppLogging::Detail::eventsThatMatter);
    if (!privacy.undumpable || !privacy.noCoreLimit)
        qCWarning(pastframe::AppLogger::appLifecycle(),
                  "Core dumps could not be turned off for this process; a crash may leave its memory on disk");
    // The last line of the log comes once the application has let go of everything it held, its
    // engine's threads included, so that it counts the whole of quitting.
    pastframe::QuitTiming quitting;
    int status = 0;
    {
        pastframe::PastframeApp app(argc, argv, std::move(lock), quitting);
        status = app.exec();
    }
    if (const std::optional<QString> line = quitting.endLine())
        qCInfo(pastframe::AppLogger::appLifecycle(), "%s", qUtf8Printable(*line));
    return status;
}
