#include "app/AppUpdater.h"
#include "app/MenuBarLabel.h"
#include "app/x11/TimelineHotKeyController.h"
#include "engine/OstrelSettings.h"
#include "settings/GeneralTab.h"
#include "settings/LoginItemSettings.h"
#include "settings/ShortcutRecorderView.h"
#include "tests/app/ScriptedEngine.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TemporaryFolder.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

using namespace pastframe;
using pastframe::testing::pumpUntil;
using pastframe::testing::ScriptedEngine;
using pastframe::testing::TemporaryFolder;

namespace {

void sendKeys(const QString& combination) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), combination}), 0);
}

// Another program of the desktop: grabs a combination on its own X connection and keeps it until
// it goes.
class OtherClient {
public:
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr), &xcb_disconnect) {}

    bool grab(uint32_t keysym, uint16_t modifiers) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection.get())).data->root;
        std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
            xcb_key_symbols_alloc(m_connection.get()), &xcb_key_symbols_free);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols.get(), keysym);
        if (!codes)
            return false;
        const xcb_keycode_t code = codes[0];
        free(codes);
        xcb_generic_error_t* error =
            xcb_request_check(m_connection.get(), xcb_grab_key_checked(m_connection.get(), 1, root, modifiers, code,
                                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        free(error);
        return error == nullptr;
    }

private:
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> m_connection;
};

// The shell's tray label with the real hot key, as the program wires it: the settings recorder
// hands a new combination to the label before storing it, and a press toggles the timeline.
class HotKeySessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display (run under scripts/test-session.sh)";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
        m_engine.onboarded = true;
        m_engine.permitted = true;
        m_hotKeys = std::make_unique<TimelineHotKeyController>();
        m_label = std::make_unique<MenuBarLabel>(m_engine, m_updater, m_hotKeys.get(),
                                                 MenuBarLabel::Windows{[] {}, [] {}, nullptr});
        m_label->toggleTimeline = [this](bool) { ++m_opened; };
        QObject::connect(m_label.get(), &MenuBarLabel::notice,
                         [this](const QString&, const QString& body) { m_notices << body; });
    }

    std::unique_ptr<ShortcutRecorderView> makeRecorder() {
        auto recorder = std::make_unique<ShortcutRecorderView>(
            m_engine.shortcut, KeyboardShortcutBinding::defaultBinding(),
            [this](const KeyboardShortcutBinding& binding) { return m_label->applyShortcut(binding); });
        QObject::connect(recorder.get(), &ShortcutRecorderView::bindingChanged,
                         [this](const KeyboardShortcutBinding& binding) {
                             m_engine.shortcut = binding;
                             emit m_engine.timelineToggleShortcutChanged();
                         });
        recorder->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(recorder.get()));
        recorder->activateWindow();
        // The recorder grabs the keyboard, which X grants only to a window on screen and in front.
        EXPECT_TRUE(QTest::qWaitForWindowActive(recorder.get()));
        return recorder;
    }

    // Records `keys` with the settings recorder, as the user does: click, then the combination.
    void record(ShortcutRecorderView& recorder, const QString& keys) {
        QTest::mouseClick(recorder.recorderButton(), Qt::LeftButton);
        ASSERT_TRUE(recorder.isRecording());
        sendKeys(keys);
        ASSERT_TRUE(pumpUntil([&] { return !recorder.isRecording() || recorder.messageLabel()->isVisible(); }));
        if (recorder.isRecording())
            recorder.stopRecording();
        // A key no grab holds goes to the focused window: it must not reach the recorder's button,
        // where Space would start recording again.
        recorder.recorderButton()->clearFocus();
    }

    // Presses `keys` on the desktop, then a marker only the test's own grab hears, so that the
    // press is known to have been delivered (or not) once the marker arrives.
    int opensAfterPressing(const QString& keys) {
        const int before = m_opened;
        sendKeys(keys);
        sendKeys(QStringLiteral("ctrl+alt+shift+F12"));
        EXPECT_TRUE(pumpUntil([this] { return m_markers > m_markersSeen; }));
        m_markersSeen = m_markers;
        QCoreApplication::processEvents();
        return m_opened - before;
    }

    void listenForMarker() {
        m_marker = std::make_unique<TimelineHotKeyController>();
        ASSERT_EQ(m_marker->registerHotKey(0xffc9 /* F12 */, 0x4 | 0x8 | 0x1, [this] { ++m_markers; }),
                  TimelineHotKeyController::Outcome::registered);
    }

    ScriptedEngine m_engine;
    AppUpdater m_updater{QString(), QString()};
    std::unique_ptr<TimelineHotKeyController> m_hotKeys;
    std::unique_ptr<TimelineHotKeyController> m_marker;
    std::unique_ptr<MenuBarLabel> m_label;
    QStringList m_notices;
    int m_opened = 0;
    int m_markers = 0;
    int m_markersSeen = 0;
};

// Every combination the recorder takes opens the timeline, letters and shifted symbols included,
// and the one it replaced stops; the tray's tooltip names the one in force.
TEST_F(HotKeySessionTest, EveryCombinationTheRecorderTakesOpensTheTimeline) {
    listenForMarker();
    m_label->runStartupSequence();
    ASSERT_TRUE(m_label->hasActiveShortcut());
    EXPECT_EQ(opensAfterPressing(QStringLiteral("ctrl+shift+space")), 1);
    auto recorder = makeRecorder();

    const struct {
        const char* keys;
        const char* shown;
    } cases[] = {
        {"ctrl+alt+h", "Ctrl+Alt+H"},
        {"ctrl+shift+k", "Ctrl+Shift+K"},
        {"super+j", "Super+J"},
        {"ctrl+alt+7", "Ctrl+Alt+7"},
        {"ctrl+shift+2", "Ctrl+Shift+@"},
        {"ctrl+alt+slash", "Ctrl+Alt+/"},
        {"ctrl+shift+F8", "Ctrl+Shift+F8"},
        {"ctrl+alt+Return", "Ctrl+Alt+Return"},
        {"ctrl+shift+Tab", "Ctrl+Shift+Tab"},
        {"alt+shift+End", "Alt+Shift+End"},
        {"ctrl+shift+space", "Ctrl+Shift+Space"},
    };
    QString previous = QStringLiteral("ctrl+shift+space");
    for (const auto& c : cases) {
        const QString keys = QString::fromLatin1(c.keys);
        record(*recorder, keys);
        EXPECT_FALSE(recorder->messageLabel()->isVisible())
            << c.keys << ": " << recorder->messageLabel()->text().toStdString();
        EXPECT_EQ(m_engine.shortcut.displayString(), QString::fromLatin1(c.shown)) << c.keys;
        EXPECT_TRUE(m_label->trayIcon()->toolTip().contains(QString::fromLatin1(c.shown) +
                                                            QStringLiteral(" opens the timeline")))
            << m_label->trayIcon()->toolTip().toStdString();
        EXPECT_EQ(opensAfterPressing(keys), 1) << c.keys;
        if (previous != keys)
            EXPECT_EQ(opensAfterPressing(previous), 0) << previous.toStdString() << " still works after " << c.keys;
        previous = keys;
    }
    EXPECT_TRUE(m_notices.isEmpty()) << m_notices.join('|').toStdString();
}

// A combination that cannot be grabbed is refused in the recorder, before it is stored, with one
// message; the shortcut in force stays.
TEST_F(HotKeySessionTest, ACombinationThatCannotBeGrabbedIsRefusedBeforeItIsStored) {
    OtherClient other;
    ASSERT_TRUE(other.grab(0x6a /* j */, 0x4 | 0x8));
    listenForMarker();
    m_label->runStartupSequence();
    auto recorder = makeRecorder();

    // Held by another program.
    record(*recorder, QStringLiteral("ctrl+alt+j"));
    EXPECT_TRUE(recorder->messageLabel()->text().contains(QStringLiteral("Another program already uses Ctrl+Alt+J")))
        << recorder->messageLabel()->text().toStdString();
    EXPECT_EQ(m_engine.shortcut, KeyboardShortcutBinding::defaultBinding());
    EXPECT_EQ(opensAfterPressing(QStringLiteral("ctrl+shift+space")), 1);

    // A key no key of this keyboard makes (recorded under another layout, say): refused as well.
    const KeyboardShortcutBinding cyrillic{0x6c1 /* Cyrillic_a */,
                                           KeyboardShortcutBinding::kControl | KeyboardShortcutBinding::kAlt,
                                           QStringLiteral("\u0410")};
    const std::optional<QString> refusal = m_label->applyShortcut(cyrillic);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_TRUE(refusal->contains(QStringLiteral("no key of this keyboard"))) << refusal->toStdString();
    EXPECT_EQ(opensAfterPressing(QStringLiteral("ctrl+shift+space")), 1);
    EXPECT_TRUE(m_notices.isEmpty()) << "one message, not an inline one and a notification: "
                                     << m_notices.join('|').toStdString();
}

// At start-up a shortcut held by another program leaves none: the user is told so and where to
// choose another, and the tooltip says it too.
TEST_F(HotKeySessionTest, AShortcutRefusedAtStartUpSaysNoneIsActiveAndWhereToChooseOne) {
    OtherClient other;
    ASSERT_TRUE(other.grab(0x20 /* space */, 0x4 | 0x1));
    m_label->runStartupSequence();
    m_label->runStartupSequence();
    EXPECT_FALSE(m_label->hasActiveShortcut());
    ASSERT_EQ(m_notices.size(), 1) << m_notices.join('|').toStdString();
    EXPECT_TRUE(m_notices.front().startsWith(QStringLiteral("No shortcut opens the timeline")))
        << m_notices.front().toStdString();
    EXPECT_TRUE(m_notices.front().contains(QStringLiteral("Settings")));
    EXPECT_FALSE(m_notices.front().contains(QStringLiteral("previous")));
    EXPECT_TRUE(m_label->trayIcon()->toolTip().contains(QStringLiteral("No shortcut opens the timeline")))
        << m_label->trayIcon()->toolTip().toStdString();

    listenForMarker();
    auto recorder = makeRecorder();
    record(*recorder, QStringLiteral("ctrl+alt+h"));
    EXPECT_TRUE(m_label->hasActiveShortcut());
    EXPECT_EQ(opensAfterPressing(QStringLiteral("ctrl+alt+h")), 1);
    EXPECT_TRUE(m_label->trayIcon()->toolTip().contains(QStringLiteral("Ctrl+Alt+H opens the timeline")));
}

// Held by another program at start-up, the shortcut is said not to work beside it in Settings, with
// what brings it back; once that program lets it go it opens the timeline again unchosen, and the
// word goes.
TEST_F(HotKeySessionTest, AShortcutAnotherProgramHeldWorksOnceItIsLetGoAndSettingsSaysSoMeanwhile) {
    auto other = std::make_unique<OtherClient>();
    ASSERT_TRUE(other->grab(0x20 /* space */, 0x4 | 0x1));
    listenForMarker();
    m_label->runStartupSequence();
    ASSERT_FALSE(m_label->hasActiveShortcut());

    TemporaryFolder folder;
    OstrelSettings settings(OstrelSettings::openSettingsFile(folder.filePath(QStringLiteral("settings.json"))));
    LoginItemSettings login(LoginItem(
        LoginItem::Options{folder.filePath(QStringLiteral("autostart")), QCoreApplication::applicationFilePath()}));
    GeneralTab general(
        settings, login, {}, [this](const KeyboardShortcutBinding& binding) { return m_label->applyShortcut(binding); },
        &m_label->shortcutState());
    general.show();
    const QLabel& problem = *general.shortcutProblem();
    ASSERT_FALSE(problem.isHidden());
    EXPECT_TRUE(problem.text().contains(QStringLiteral("another program holds Ctrl+Shift+Space")))
        << problem.text().toStdString();
    EXPECT_TRUE(problem.text().contains(QStringLiteral("as soon as that program lets it go")))
        << problem.text().toStdString();
    EXPECT_EQ(opensAfterPressing(QStringLiteral("ctrl+shift+space")), 0);

    other.reset();
    ASSERT_TRUE(pumpUntil([this] { return m_label->hasActiveShortcut(); })) << "the shortcut stayed dead";
    EXPECT_TRUE(problem.isHidden()) << problem.text().toStdString();
    EXPECT_TRUE(m_label->trayIcon()->toolTip().contains(QStringLiteral("Ctrl+Shift+Space opens the timeline")))
        << m_label->trayIcon()->toolTip().toStdString();
    EXPECT_EQ(opensAfterPressing(QStringLiteral("ctrl+shift+space")), 1);
    EXPECT_EQ(m_notices.size(), 1) << m_notices.join('|').toStdString();
}

} // namespace
