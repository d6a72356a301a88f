#include "app/AppUpdater.h"
#include "app/FormerShellSettings.h"
#include "app/KeyInMemoryQuitQuestion.h"
#include "app/MenuBarContent.h"
#include "app/MenuBarLabel.h"
#include "app/ShellEngine.h"
#include "app/StatusIcon.h"
#include "app/WindowPresenter.h"
#include "app/WindowRegistry.h"
#include "tests/app/ScriptedEngine.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestCallbacks.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace pastframe;
using pastframe::testing::ScriptedEngine;

namespace {

struct StartupCase {
    const char* name;
    bool onboarded;
    bool permitted;
    bool expectOnboardingWindow;
    bool expectRecording;
    bool expectUpdaterStarted;
    // Onboarding cannot give a program the screen on Linux: a user who finished it is told what is
    // needed instead of being sent through it again.
    bool expectNoScreenNotice;
};

class StartupMatrix : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupMatrix, OpensOnboardingOnlyWhenNeededAndResumesOnlyWhenReady) {
    const StartupCase& c = GetParam();
    ScriptedEngine engine;
    engine.onboarded = c.onboarded;
    engine.permitted = c.permitted;
    AppUpdater updater(QStringLiteral("https://127.0.0.1/feed"), QStringLiteral("key"));
    int onboardingOpens = 0;
    MenuBarLabel label(engine, updater, nullptr, {[&onboardingOpens] { ++onboardingOpens; }, [] {}});
    QStringList notices;
    QObject::connect(&label, &MenuBarLabel::notice,
                     [&notices](const QString&, const QString& body) { notices << body; });
    label.runStartupSequence();
    label.runStartupSequence(); // a second appearance opens no second onboarding window
    // Each pass ends in a second look once the event loop runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine.permissionRefreshes >= 2; }, 5000));
    EXPECT_EQ(onboardingOpens, c.expectOnboardingWindow ? 1 : 0);
    EXPECT_EQ(notices.filter(QStringLiteral("X11")).size(), c.expectNoScreenNotice ? 1 : 0)
        << notices.join('|').toStdString();
    EXPECT_EQ(engine.onboarded, c.onboarded);
    EXPECT_EQ(engine.screen, c.expectRecording);
    EXPECT_EQ(updater.canCheckForUpdates(), c.expectUpdaterStarted);

    const int refreshesBefore = engine.permissionRefreshes;
    label.pollScreenRecordingPermission();
    EXPECT_EQ(engine.permissionRefreshes - refreshesBefore, c.onboarded && c.permitted ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupMatrix,
    ::testing::Values(StartupCase{"FreshInstall", false, false, true, false, false, false},
                      StartupCase{"OnboardedWithoutPermission", true, false, false, false, true, true},
                      StartupCase{"PermittedButNotOnboarded", false, true, true, false, false, false},
                      StartupCase{"OnboardedAndPermitted", true, true, false, true, true, false}),
    [](const ::testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

TEST(MenuBarLabelTest, CompletingOnboardingStartsTheUpdaterAndScreenRecording) {
    ScriptedEngine engine;
    engine.permitted = true;
    AppUpdater updater(QStringLiteral("https://127.0.0.1/feed"), QStringLiteral("key"));
    MenuBarLabel label(engine, updater, nullptr, {[] {}, [] {}});
    engine.onboarded = true;
    emit engine.onboardingCompletedChanged(true);
    EXPECT_TRUE(engine.screen);
    EXPECT_TRUE(updater.canCheckForUpdates());
}

TEST(MenuBarLabelTest, HotKeyReadsTheLockAtEachPress) {
    ScriptedEngine engine;
    AppUpdater updater{QString(), QString()};
    MenuBarLabel label(engine, updater, nullptr, {[] {}, [] {}});
    std::vector<bool> locks;
    label.toggleTimeline = [&locks](bool lockOn) { locks.push_back(lockOn); };
    label.handleTimelineHotKey();
    engine.lockOn = true;
    label.handleTimelineHotKey();
    EXPECT_EQ(locks, (std::vector<bool>{false, true}));
}

// Quick presses while the lock is on ask once; the prompt that is open answers for them.
TEST(MenuBarLabelTest, PressesWhileThePasswordPromptIsOpenAskNoSecondTime) {
    ScriptedEngine engine;
    engine.lockOn = true;
    AppUpdater updater{QString(), QString()};
    WindowRegistry windows;
    windows.setFactory(WindowKind::timeline, [] { return std::make_unique<QWidget>(); });
    MenuBarLabel label(engine, updater, nullptr, {[] {}, [] {}, &windows});
    std::vector<std::function<void(bool)>> prompts;
    label.authenticate = [&prompts](const QString&, std::function<void(bool)> done) { prompts.push_back(done); };
    const auto press = [&label](int times) {
        for (int i = 0; i < times; ++i)
            label.handleTimelineHotKey();
        QCoreApplication::processEvents();
    };

    press(3);
    ASSERT_EQ(prompts.size(), 1u);
    prompts.back()(false); // cancelled: the timeline stays closed, and the next press asks again
    QCoreApplication::processEvents();
    EXPECT_FALSE(windows.isVisible(WindowKind::timeline));
    press(2);
    ASSERT_EQ(prompts.size(), 2u);
    prompts.back()(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows.isVisible(WindowKind::timeline); }, 5000));
    press(1); // hiding never asks
    EXPECT_FALSE(windows.isVisible(WindowKind::timeline));
    EXPECT_EQ(prompts.size(), 2u);
}

TEST(MenuBarContentTest, ListsTheRowsInOrderAndFollowsTheEngine) {
    ScriptedEngine engine;
    engine.modelInstalled = false;
    AppUpdater updater{QString(), QString()};
    MenuBarContent menu(engine, &updater, {[] {}, [] {}, [] {}});
    QStringList titles;
    for (QAction* action : menu.menu()->actions())
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles, (QStringList{"Record Screen", "Record Audio", "-", "Settings...", "-", "Version 0.1.0",
                                   MenuBarContent::kUpdatesNotSetUpTitle, "-", "Quit Pastframe"}))
        << titles.join(QLatin1Char('|')).toStdString();
    const QList<QAction*> actions = menu.menu()->actions();
    // Greyed-out rows say why.
    EXPECT_FALSE(actions[1]->isEnabled()) << "Record Audio without a speech model";
    EXPECT_EQ(actions[1]->toolTip(), MenuBarContent::kNeedsSpeechModelHint);
    EXPECT_FALSE(actions[6]->isEnabled()) << "no update check without a configured updater";
    EXPECT_EQ(actions[6]->toolTip(), AppUpdater::kNotConfiguredSentence);
    EXPECT_TRUE(menu.menu()->toolTipsVisible());
    EXPECT_EQ(actions[8]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    engine.modelInstalled = true;
    menu.refresh();
    EXPECT_TRUE(actions[1]->isEnabled());
    EXPECT_NE(actions[1]->toolTip(), MenuBarContent::kNeedsSpeechModelHint);

    // A configured updater offers the check once it has started.
    AppUpdater configured(QStringLiteral("https://127.0.0.1/feed"), QStringLiteral("key"));
    MenuBarContent withUpdates(engine, &configured, {[] {}, [] {}, [] {}});
    QAction* check = withUpdates.menu()->actions()[6];
    EXPECT_EQ(check->text(), QStringLiteral("Check for Updates..."));
    EXPECT_FALSE(check->isEnabled());
    configured.presentOutcome = [](const UpdateOutcome&) {};
    configured.start();
    EXPECT_TRUE(check->isEnabled());
}

TEST(MenuBarContentTest, WhileTheHistoryOpensARowAboveTheSwitchesSaysHowItGoes) {
    ScriptedEngine engine;
    engine.history = QStringLiteral("Opening history…");
    AppUpdater updater{QString(), QString()};
    MenuBarContent menu(engine, &updater, {[] {}, [] {}, [] {}});
    const auto rows = [&] {
        QStringList titles;
        for (QAction* action : menu.menu()->actions())
            titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return titles.mid(0, 3);
    };
    EXPECT_EQ(rows(), (QStringList{"Opening history…", "Record Screen", "Record Audio"}));
    EXPECT_FALSE(menu.menu()->actions().first()->isEnabled()) << "a status, not something to choose";

    engine.history = QStringLiteral("Updating history: 40%");
    emit engine.historyStatusChanged();
    EXPECT_EQ(rows(), (QStringList{"Updating history: 40%", "Record Screen", "Record Audio"}));
    engine.history.clear();
    emit engine.historyStatusChanged();
    EXPECT_EQ(rows(), (QStringList{"Record Screen", "Record Audio", "-"}));
}

TEST(MenuBarContentTest, ASwitchThatCannotStartStaysOffAndOpensOnboarding) {
    ScriptedEngine engine; // screen recording not permitted
    AppUpdater updater{QString(), QString()};
    int onboardingOpens = 0;
    MenuBarContent menu(engine, &updater, {[&onboardingOpens] { ++onboardingOpens; }, [] {}, [] {}});
    QAction* recordScreen = menu.menu()->actions()[0];
    recordScreen->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return onboardingOpens > 0; }, 5000));
    EXPECT_FALSE(recordScreen->isChecked());
    EXPECT_EQ(onboardingOpens, 1);

    engine.permitted = true;
    recordScreen->trigger();
    EXPECT_TRUE(recordScreen->isChecked());
    recordScreen->trigger();
    EXPECT_FALSE(engine.screen);
}

// Set-up cannot give an answer the engine waits for: Record Screen goes to the tab that takes the
// answer recording waits for, and Settings... to the tab of the first answer awaited.
TEST(MenuBarContentTest, WhileAnAnswerIsAwaitedTheRowsOpenTheTabWhereItIsGiven) {
    const struct {
        const char* name;
        QList<AwaitedAnswer> waits;
        bool permitted;
        const char* recordScreenOpens;
        const char* settingsTab;
    } cases[] = {
        {"both", {AwaitedAnswer::excludedApplications, AwaitedAnswer::retentionPeriod}, true, "privacy", "privacy"},
        {"the exclusions, without the screen", {AwaitedAnswer::excludedApplications}, false, "privacy", "privacy"},
        {"the period, without the screen", {AwaitedAnswer::retentionPeriod}, false, "set-up", "storage"},
        {"nothing, without the screen", {}, false, "set-up", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedEngine engine;
        engine.onboarded = true;
        engine.permitted = c.permitted;
        engine.screenStarts = false;
        engine.waits = c.waits;
        AppUpdater updater{QString(), QString()};
        QStringList opened;
        MenuBarContent menu(
            engine, &updater,
            {[&] { opened << QStringLiteral("set-up"); }, [&] { opened << engine.selectedTab; }, [] {}});
        QAction* recordScreen = menu.menu()->actions()[0];
        recordScreen->trigger();
        EXPECT_EQ(opened, QStringList{QString::fromLatin1(c.recordScreenOpens)});
        EXPECT_FALSE(recordScreen->isChecked());
        EXPECT_EQ(recordScreen->toolTip() == AwaitedAnswers::waitingText(AwaitedAnswer::excludedApplications),
                  c.waits.contains(AwaitedAnswer::excludedApplications));

        opened.clear();
        engine.selectedTab.clear();
        menu.menu()->actions()[3]->trigger();
        EXPECT_EQ(opened, QStringList{QString::fromLatin1(c.settingsTab)});
    }
}

TEST(MenuBarContentTest, AudioWithoutItsModelOpensSettingsOnTheAudioTab) {
    ScriptedEngine engine;
    engine.modelRequired = true;
    AppUpdater updater{QString(), QString()};
    int settingsOpens = 0;
    MenuBarContent menu(engine, &updater, {[] {}, [&settingsOpens] { ++settingsOpens; }, [] {}});
    menu.setAudioRecording(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settingsOpens > 0; }, 5000));
    // Into the engine's one settings file, not a file of the toolkit's beside it.
    EXPECT_EQ(engine.selectedTab, QStringLiteral("audio"));
    EXPECT_EQ(settingsOpens, 1);
}

// Older versions left the tab and a skipped update in a second settings file, readable by all: the
// choices move into the one settings file and the file goes, its folder too once empty.
TEST(FormerShellSettingsTest, TheOldFilesChoicesMoveIntoTheOneSettingsFileAndItGoes) {
    struct Case {
        const char* name;
        QStringList keys;
        bool anotherFileBeside;
        QString skippedBefore;
        QString expectedTab;
        QString expectedSkipped;
    };
    const Case cases[] = {
        {"both choices",
         {"settings.selectedTab=privacy", "updater.skippedVersion=2.1.0"},
         false,
         {},
         "privacy",
         "2.1.0"},
        {"a skipped update already kept", {"updater.skippedVersion=2.1.0"}, false, "2.2.0", {}, "2.2.0"},
        {"nothing in it", {}, false, {}, {}, {}},
        {"beside another program's file", {"settings.selectedTab=audio"}, true, {}, "audio", {}},
    };
    for (const Case& test : cases) {
        pastframe::testing::TemporaryFolder home;
        const QString folder = home.filePath("tovermil.com");
        const QString path = folder + QStringLiteral("/Pastframe.conf");
        ASSERT_TRUE(QDir().mkpath(folder));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(test.keys.isEmpty() ? QByteArray() : ("[General]\n" + test.keys.join('\n') + '\n').toUtf8());
        }
        if (test.anotherFileBeside)
            ASSERT_TRUE(QFile(folder + QStringLiteral("/Other.conf")).open(QIODevice::WriteOnly));
        ScriptedEngine engine;
        engine.skippedVersion = test.skippedBefore;
        FormerShellSettings::moveInto(engine, path);
        EXPECT_EQ(engine.selectedTab, test.expectedTab) << test.name;
        EXPECT_EQ(engine.skippedVersion, test.expectedSkipped) << test.name;
        EXPECT_FALSE(QFile::exists(path)) << test.name;
        EXPECT_EQ(QDir(folder).exists(), test.anotherFileBeside) << test.name;
    }
    ScriptedEngine untouched;
    FormerShellSettings::moveInto(untouched, QDir::tempPath() + QStringLiteral("/no-such-folder/Pastframe.conf"));
    EXPECT_TRUE(untouched.selectedTab.isEmpty());
}

// The message boxes on screen.
QList<QMessageBox*> openMessageBoxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
            boxes << box;
    return boxes;
}

TEST(MenuBarContentTest, QuitShutsTheEngineDownBeforeQuitting) {
    ScriptedEngine engine;
    AppUpdater updater{QString(), QString()};
    int shutdownsAtQuit = -1;
    MenuBarContent menu(engine, &updater, {[] {}, [] {}, [&] { shutdownsAtQuit = engine.shutdowns; }});
    menu.menu()->actions().last()->trigger();
    EXPECT_EQ(shutdownsAtQuit, 1);
    EXPECT_TRUE(openMessageBoxes().isEmpty()) << "nothing is asked while the key is in a keyring";
}

// While the history's key is held only in memory, quitting loses the history for good: Quit (the row
// or Ctrl+Q) asks first, and only Quit Anyway quits. Every other answer leaves the program as it
// was, and the next Quit asks again.
TEST(MenuBarContentTest, QuitWhileTheKeyIsOnlyInMemoryAsksFirstAndOnlyQuitAnywayQuits) {
    const auto fromTheRow = [](MenuBarContent& menu) { menu.menu()->actions().last()->trigger(); };
    const auto withCtrlQ = [](MenuBarContent& menu) {
        menu.menu()->popup(QPoint(0, 0));
        QTest::keyClick(menu.menu(), Qt::Key_Q, Qt::ControlModifier);
    };
    const auto click = [](QPushButton* (KeyInMemoryQuitQuestion::*button)() const) {
        return [button](QMessageBox* box) { (static_cast<KeyInMemoryQuitQuestion*>(box)->*button)()->click(); };
    };
    const struct {
        const char* name;
        std::function<void(MenuBarContent&)> ask;
        std::function<void(QMessageBox*)> answer;
        bool quits;
    } cases[] = {
        {"Keep Running", fromTheRow, click(&KeyInMemoryQuitQuestion::keepRunningButton), false},
        {"Escape", withCtrlQ, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, false},
        {"Return", fromTheRow, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, false},
        {"the window's close button", fromTheRow, [](QMessageBox* box) { box->close(); }, false},
        {"Quit Anyway", withCtrlQ, click(&KeyInMemoryQuitQuestion::quitAnywayButton), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedEngine engine;
        engine.permitted = true;
        engine.screen = true;
        engine.keyAtQuit = HistoryKeyAtQuit::historyLost;
        AppUpdater updater{QString(), QString()};
        int quits = 0;
        MenuBarContent menu(engine, &updater, {[] {}, [] {}, [&] { ++quits; }, {}});
        const auto askedOnce = [&] {
            c.ask(menu);
            c.ask(menu); // a second Quit brings the same question forward
            EXPECT_FALSE(menu.menu()->isVisible());
            const QList<QMessageBox*> boxes = openMessageBoxes();
            EXPECT_EQ(boxes.size(), 1);
            return QPointer<QMessageBox>(boxes.value(0));
        };

        QPointer<QMessageBox> box = askedOnce();
        ASSERT_TRUE(box);
        EXPECT_NE(qobject_cast<KeyInMemoryQuitQuestion*>(box.data()), nullptr);
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        EXPECT_TRUE(box->text().contains(QStringLiteral("never open again"))) << box->text().toStdString();
        EXPECT_TRUE(box->informativeText().contains(QStringLiteral("Passwords and Keys")));
        EXPECT_EQ(quits, 0);
        EXPECT_EQ(engine.shutdowns, 0) << "nothing stops while the user decides";
        c.answer(box);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !box; }, 5000)) << "the question goes once answered";
        EXPECT_EQ(quits, c.quits ? 1 : 0);
        EXPECT_EQ(engine.shutdowns, c.quits ? 1 : 0);
        if (c.quits)
            continue;
        EXPECT_TRUE(engine.screen) << "recording goes on";

        box = askedOnce();
        ASSERT_TRUE(box);
        static_cast<KeyInMemoryQuitQuestion*>(box.data())->quitAnywayButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !box; }, 5000));
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(engine.shutdowns, 1);
    }
}

// Quit asks only when quitting loses what was recorded, and says what: the history, or what was
// recorded since Delete All Data when the history began with one. A key held only in memory that
// opened a history deleted since loses nothing (the next start finishes the deletion): Quit quits, as
// it does with the key in a keyring.
TEST(MenuBarContentTest, QuitAsksOnlyWhenItLosesWhatWasRecordedAndSaysWhatIsLost) {
    const struct {
        HistoryKeyAtQuit atQuit;
        bool asks;
        bool onlySinceTheDeletion;
    } cases[] = {
        {HistoryKeyAtQuit::kept, false, false},
        {HistoryKeyAtQuit::deletionFinishesAtNextStart, false, false},
        {HistoryKeyAtQuit::historyLost, true, false},
        {HistoryKeyAtQuit::recordedSinceDeletionLost, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.atQuit));
        ScriptedEngine engine;
        engine.keyAtQuit = c.atQuit;
        AppUpdater updater{QString(), QString()};
        int quits = 0;
        MenuBarContent menu(engine, &updater, {[] {}, [] {}, [&] { ++quits; }, {}});
        menu.menu()->actions().last()->trigger();
        const QList<QMessageBox*> boxes = openMessageBoxes();
        ASSERT_EQ(boxes.size(), c.asks ? 1 : 0);
        EXPECT_EQ(quits, c.asks ? 0 : 1);
        if (!c.asks)
            continue;
        QPointer<QMessageBox> box = boxes.first();
        EXPECT_EQ(box->text().contains(QStringLiteral("since you deleted all data")), c.onlySinceTheDeletion)
            << box->text().toStdString();
        EXPECT_EQ(box->text().contains(QStringLiteral("your history")), !c.onlySinceTheDeletion)
            << box->text().toStdString();
        box->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !box; }, 5000));
        EXPECT_EQ(quits, 0);
    }
}

// Lightness of a colour composed over the panel.
double lightnessOver(const QColor& pixel, const QColor& panel) {
    const double a = pixel.alphaF();
    return a * pixel.lightnessF() + (1 - a) * panel.lightnessF();
}

// The icon seen on a dark and on a light panel, at every theme size: the symbol contrasts with
// the panel, a running capture shows a red dot and a stopped one an empty ring.
TEST(StatusIconTest, ReadableOnDarkAndLightPanelsAtEverySize) {
    const struct {
        StatusIcon::PanelTone tone;
        QColor panel;
    } panels[] = {{StatusIcon::PanelTone::dark, QColor(0x30, 0x30, 0x30)},
                  {StatusIcon::PanelTone::light, QColor(0xee, 0xee, 0xee)}};
    for (const auto& panel : panels) {
        for (int size : StatusIcon::kSizes) {
            SCOPED_TRACE(size);
            const QImage image = StatusIcon::draw({.screen = true}, panel.tone, size);
            ASSERT_EQ(image.size(), QSize(size, size));
            const double unit = size / 24.0;
            auto at = [&](double x, double y) { return image.pixelColor(int(x * unit), int(y * unit)); };
            // The screen dot's centre is red, the audio dot's centre shows the panel.
            const QColor screenDot = at(5, 7.5);
            EXPECT_GT(screenDot.alpha(), 200);
            EXPECT_GT(screenDot.red(), 180);
            EXPECT_LT(screenDot.green(), 90);
            EXPECT_LT(at(5, 16.5).alpha(), 40);
            // A rule of the symbol stands off the panel by at least half the lightness scale.
            const double rule = lightnessOver(at(17, 13), panel.panel);
            EXPECT_GT(std::abs(rule - panel.panel.lightnessF()), 0.5) << rule;
            // The corners stay transparent: that is where the panel is looked at.
            EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
            QImage onPanel(image.size(), QImage::Format_ARGB32);
            onPanel.fill(panel.panel);
            QPainter(&onPanel).drawImage(0, 0, image);
            QDir().mkpath(QStringLiteral("tray-icons"));
            onPanel.save(QStringLiteral("tray-icons/%1-%2.png")
                             .arg(panel.tone == StatusIcon::PanelTone::dark ? "dark" : "light")
                             .arg(size));
        }
    }
    EXPECT_EQ(StatusIcon::accessibilityLabel({.screen = true}),
              QStringLiteral("Pastframe, screen recording active, audio recording inactive"));
}

TEST(StatusIconTest, PanelToneComesFromTheTrayThenFromWhatIsBehindTheIcon) {
    using Tone = StatusIcon::PanelTone;
    const struct {
        std::optional<QColor> announced;
        std::optional<QColor> behind;
        Tone tone;
    } cases[] = {
        {QColor(Qt::white), QColor(Qt::white), Tone::dark}, // a light foreground means a dark panel
        {QColor(Qt::black), std::nullopt, Tone::light},       {std::nullopt, QColor(0xf0, 0xf0, 0xf0), Tone::light},
        {std::nullopt, QColor(0x40, 0x40, 0x40), Tone::dark}, {std::nullopt, std::nullopt, Tone::dark},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusIcon::choosePanelTone(c.announced, c.behind), c.tone);
}

// Until the history's key is back in a keyring, the tray's tooltip says first that the history will
// not open after the program ends; the line goes as soon as the key is back.
TEST(MenuBarLabelTest, TheTooltipSaysFirstThatTheKeyIsInNoKeyringUntilItIsBack) {
    ScriptedEngine engine;
    engine.waits = {AwaitedAnswer::retentionPeriod};
    AppUpdater updater{QString(), QString()};
    MenuBarLabel label(engine, updater, nullptr, {[] {}, [] {}});
    const auto lines = [&] { return label.trayIcon()->toolTip().split(QLatin1Char('\n')); };
    const QStringList usual = lines();
    ASSERT_EQ(usual.size(), 3) << usual.join('|').toStdString();

    engine.keyAtQuit = HistoryKeyAtQuit::historyLost;
    emit engine.keyHeldOnlyInMemoryChanged();
    EXPECT_EQ(lines(), QStringList{QStringLiteral(
                           "Your history's key is in no keyring: it will not open after Pastframe ends")} +
                           usual);
    // Its history deleted since, the key loses nothing when the program ends.
    engine.keyAtQuit = HistoryKeyAtQuit::deletionFinishesAtNextStart;
    emit engine.keyHeldOnlyInMemoryChanged();
    EXPECT_EQ(lines(), usual);
    engine.keyAtQuit = HistoryKeyAtQuit::recordedSinceDeletionLost;
    emit engine.keyHeldOnlyInMemoryChanged();
    EXPECT_EQ(lines().size(), usual.size() + 1);
    engine.keyAtQuit = HistoryKeyAtQuit::kept;
    emit engine.keyHeldOnlyInMemoryChanged();
    EXPECT_EQ(lines(), usual);
}

// While nothing recorded can be stored, neither dot is red and the tooltip says why right under
// the label, whichever captures run; both come back once the store takes what is recorded.
TEST(MenuBarLabelTest, WhileNothingCanBeStoredTheIconShowsNoRecordingAndTheTooltipSaysWhy) {
    ScriptedEngine engine;
    engine.screen = true;
    engine.audio = true;
    engine.waits = {AwaitedAnswer::retentionPeriod};
    AppUpdater updater{QString(), QString()};
    MenuBarLabel label(engine, updater, nullptr, {[] {}, [] {}});
    const auto lines = [&] { return label.trayIcon()->toolTip().split(QLatin1Char('\n')); };
    const auto redAt = [&](double centreY) {
        const QColor dot = label.trayIcon()->icon().pixmap(24).toImage().pixelColor(5, int(centreY));
        return dot.alpha() > 200 && dot.red() > 180 && dot.green() < 90;
    };
    const QStringList recording = lines();
    ASSERT_EQ(recording.first(), QStringLiteral("Pastframe, screen recording active, audio recording active"));
    ASSERT_TRUE(redAt(7.5) && redAt(16.5));

    const QString why = QStringLiteral("Nothing is recorded: the disk that holds your history is full.");
    engine.notStored = why;
    emit engine.whyNothingIsStoredChanged();
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("Pastframe, screen recording inactive, audio recording inactive"),
                                    why, recording[1], recording[2]}));
    EXPECT_FALSE(redAt(7.5));
    EXPECT_FALSE(redAt(16.5));

    engine.notStored.reset();
    emit engine.whyNothingIsStoredChanged();
    EXPECT_EQ(lines(), recording);
    EXPECT_TRUE(redAt(7.5) && redAt(16.5));
}

TEST(MenuBarLabelTest, ALeftClickOpensTheMenu) {
    ScriptedEngine engine;
    AppUpdater updater{QString(), QString()};
    MenuBarLabel label(engine, updater, nullptr, {[] {}, [] {}});
    MenuBarContent menu(engine, &updater, {[] {}, [] {}, [] {}});
    label.setMenu(&menu);
    emit label.trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(menu.menu()->isVisible());
    menu.menu()->hide();
}

TEST(MenuBarLabelTest, ASecondStartBringsOnboardingOrTheTimelineForward) {
    ScriptedEngine engine;
    AppUpdater updater{QString(), QString()};
    int onboardingOpens = 0;
    MenuBarLabel label(engine, updater, nullptr, {[&onboardingOpens] { ++onboardingOpens; }, [] {}});
    std::vector<bool> timelineToggles;
    label.toggleTimeline = [&](bool lockOn) { timelineToggles.push_back(lockOn); };

    label.bringForward();
    ASSERT_TRUE(QTest::qWaitFor([&] { return onboardingOpens > 0; }, 5000));
    EXPECT_EQ(onboardingOpens, 1);
    EXPECT_TRUE(timelineToggles.empty());

    engine.onboarded = true;
    engine.lockOn = true;
    label.bringForward();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !timelineToggles.empty(); }, 5000));
    EXPECT_EQ(onboardingOpens, 1);
    EXPECT_EQ(timelineToggles, std::vector<bool>{true}) << "the timeline opens only behind its lock";
}

TEST(WindowPresenterTest, TogglesTheTimelineAndAsksForThePasswordOnlyToOpen) {
    WindowRegistry windows;
    windows.setFactory(WindowKind::timeline, [] { return std::make_unique<QWidget>(); });
    int prompts = 0;
    int prepares = 0;
    bool answer = false;
    auto authenticate = [&](const QString& reason, std::function<void(bool)> done) {
        ++prompts;
        EXPECT_EQ(reason, QStringLiteral("unlock your timeline"));
        done(answer);
    };
    auto prepare = [&prepares] { ++prepares; };

    WindowPresenter::toggleTimeline(windows, true, prepare, authenticate); // refused
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompts == 1; }, 5000));
    EXPECT_FALSE(windows.isVisible(WindowKind::timeline));
    EXPECT_EQ(prepares, 0);
    answer = true;
    WindowPresenter::toggleTimeline(windows, true, prepare, authenticate); // granted
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows.isVisible(WindowKind::timeline); }, 5000));
    EXPECT_TRUE(windows.isVisible(WindowKind::timeline));
    EXPECT_EQ(prepares, 1);
    WindowPresenter::toggleTimeline(windows, true, prepare, authenticate); // hiding never asks
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windows.isVisible(WindowKind::timeline); }, 5000));
    EXPECT_FALSE(windows.isVisible(WindowKind::timeline));
    EXPECT_EQ(prompts, 2);
    WindowPresenter::toggleTimeline(windows, false, prepare, authenticate);
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows.isVisible(WindowKind::timeline); }, 5000));
    EXPECT_TRUE(windows.isVisible(WindowKind::timeline));
    EXPECT_EQ(prompts, 2);
}

TEST(WindowRegistryTest, MakesEachWindowOnceAndReportsItsVisibility) {
    WindowRegistry windows;
    int made = 0;
    windows.setFactory(WindowKind::settings, [&made] {
        ++made;
        auto window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Pastframe Timeline")); // a title decides nothing
        return window;
    });
    std::vector<std::pair<WindowKind, bool>> reports;
    QObject::connect(&windows, &WindowRegistry::visibilityChanged,
                     [&reports](WindowKind kind, bool visible) { reports.emplace_back(kind, visible); });

    EXPECT_EQ(windows.find(WindowKind::settings), nullptr) << "finding makes nothing";
    EXPECT_EQ(windows.window(WindowKind::onboarding), nullptr) << "no factory, no window";
    windows.open(WindowKind::settings);
    windows.open(WindowKind::settings);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(windows.isVisible(WindowKind::settings));
    EXPECT_FALSE(windows.isVisible(WindowKind::timeline));
    windows.hide(WindowKind::settings);
    EXPECT_FALSE(windows.isVisible(WindowKind::settings));
    const std::vector<std::pair<WindowKind, bool>> expected{{WindowKind::settings, true},
                                                            {WindowKind::settings, false}};
    EXPECT_EQ(reports, expected);
}

TEST(AppUpdaterTest, IsOffWithoutBothSettings) {
    for (const auto& [feed, key] : {std::pair{QString(), QStringLiteral("key")},
                                    std::pair{QStringLiteral("https://127.0.0.1/feed"), QStringLiteral("   ")}}) {
        pastframe::testing::LogCapture log;
        AppUpdater updater(feed, key);
        EXPECT_FALSE(updater.isConfigured());
        EXPECT_EQ(updater.configurationError(), AppUpdater::kNotConfiguredSentence);
        updater.start();
        EXPECT_FALSE(updater.canCheckForUpdates());
        // A build without a feed is the usual state, not a failure: one info line.
        QList<pastframe::testing::LogCapture::Line> lines;
        for (const auto& line : log.lines())
            if (line.category == QStringLiteral("com.tovermil.Pastframe.updater"))
                lines << line;
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines.front().type, QtInfoMsg) << lines.front().message.toStdString();
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("PastframeTests"));
    QCoreApplication::setApplicationName(QStringLiteral("app_shell_tests"));
    ::testing::InitGoogleTest(&argc, argv);
    pastframe::testing::installStrayCallbackCheck();
    return RUN_ALL_TESTS();
}
