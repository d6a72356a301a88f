// The settings window on the test desktop: real key presses through the X server, the real hot-key
// grab, real windows with .desktop files behind them, the real screen capturer and a model hub on
// 127.0.0.1.
#include "app/x11/TimelineHotKeyController.h"
#include "capture/x11/MainDisplayCapturer.h"
#include "settings/AppExclusionScan.h"
#include "settings/AudioTab.h"
#include "settings/ExcludedAppRow.h"
#include "settings/GeneralTab.h"
#include "settings/PrivacyTab.h"
#include "settings/SettingsRadioButton.h"
#include "settings/SettingsTableBox.h"
#include "settings/ShortcutRecorderView.h"
#include "settings/StorageTab.h"
#include "settings/TranscriptionModelRow.h"
#include "tests/capture/x11/TestWindows.h"
#include "tests/settings/SettingsTestSupport.h"
#include "tests/speech/ModelHubServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTabWidget>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

constexpr uint32_t kLetterJ = 0x6a;
constexpr uint16_t kX11ControlAlt = 0x4 | 0x8;

void sendKeys(const QString& combination) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), combination}), 0);
}

// Takes the presses of one combination that reach any window of this program, so that a key sent
// to prove a combination free starts nothing in the window that has the focus.
class KeyPressWitness : public QObject {
public:
    explicit KeyPressWitness(QKeyCombination combination) : m_combination(combination) {
        qApp->installEventFilter(this);
    }
    bool seen() const { return m_seen; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->keyCombination() != m_combination)
            return false;
        m_seen = true;
        return true;
    }

private:
    QKeyCombination m_combination;
    bool m_seen = false;
};

class SettingsSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display (run under scripts/test-session.sh)";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
    }

    // Puts the window on screen, focused, as the user would have it.
    static void present(QWidget& window) {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.raise();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

// The shell's wiring of the recorder to the hot key: the new combination is grabbed before it is
// stored, a refused one is reported, and a stored change registers again (a no-op when held).
void wireHotKey(SettingsFixture& f, TimelineHotKeyController& hotKeys) {
    f.applyShortcut = [&hotKeys](const KeyboardShortcutBinding& binding) -> std::optional<QString> {
        if (hotKeys.updateShortcut(binding.keyCode, binding.x11ModifierMask()) ==
            TimelineHotKeyController::Outcome::refused)
            return QStringLiteral("Another program already uses %1.").arg(binding.displayString());
        return std::nullopt;
    };
    QObject::connect(f.engine.settings, &OstrelSettings::timelineToggleShortcutChanged, &hotKeys, [&f, &hotKeys] {
        const KeyboardShortcutBinding binding = f.engine.settings->timelineToggleShortcut();
        hotKeys.updateShortcut(binding.keyCode, binding.x11ModifierMask());
    });
}

} // namespace

TEST_F(SettingsSessionTest, TheRecorderTakesCtrlAltKAndTheNewHotKeyOpensTheTimeline) {
    SettingsFixture f;
    TimelineHotKeyController hotKeys;
    QWidget timeline;
    timeline.setWindowTitle(QStringLiteral("Pastframe Timeline"));
    int opened = 0;
    const KeyboardShortcutBinding initial = f.engine.settings->timelineToggleShortcut();
    ASSERT_EQ(hotKeys.registerHotKey(initial.keyCode, initial.x11ModifierMask(),
                                     [&] {
                                         ++opened;
                                         timeline.show();
                                     }),
              TimelineHotKeyController::Outcome::registered);
    wireHotKey(f, hotKeys);
    auto view = f.makeView();
    present(*view);
    ShortcutRecorderView& recorder = *view->generalTab().shortcutRecorder();

    QTest::mouseClick(recorder.recorderButton(), Qt::LeftButton);
    ASSERT_TRUE(recorder.isRecording());
    sendKeys(QStringLiteral("shift+k"));
    ASSERT_TRUE(pumpUntil([&] { return recorder.messageLabel()->isVisible(); }));
    EXPECT_TRUE(recorder.isRecording());
    // The current hot key is recorded like any other key while the keyboard is grabbed; Escape
    // then ends recording with nothing changed.
    sendKeys(QStringLiteral("Escape"));
    ASSERT_TRUE(pumpUntil([&] { return !recorder.isRecording(); }));
    EXPECT_EQ(f.engine.settings->timelineToggleShortcut(), initial);

    QTest::mouseClick(recorder.recorderButton(), Qt::LeftButton);
    sendKeys(QStringLiteral("ctrl+alt+k"));
    ASSERT_TRUE(pumpUntil([&] { return !recorder.isRecording(); }));
    EXPECT_EQ(f.engine.settings->timelineToggleShortcut().displayString(), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_EQ(recorder.recorderButton()->text(), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_EQ(opened, 0);

    // The old combination is free again: no grab takes it, so it reaches the focused window.
    KeyPressWitness oldCombination(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Space));
    sendKeys(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(pumpUntil([&] { return oldCombination.seen(); })) << "the old combination is still grabbed";
    EXPECT_EQ(opened, 0);
    sendKeys(QStringLiteral("ctrl+alt+k"));
    ASSERT_TRUE(pumpUntil([&] { return opened >= 1; }));
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(timeline.isVisible());
}

TEST_F(SettingsSessionTest, ACombinationAnotherProgramHoldsIsRefusedAndTheOldOneKeepsWorking) {
    QString why;
    auto other = TestDisplay::open(&why);
    if (!other)
        GTEST_SKIP() << why.toStdString();
    // Another client holds Ctrl+Alt+J (every NumLock/CapsLock variant, as a real program would).
    xcb_connection_t* c = other->get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_keycode_t keycodeJ = 0;
    {
        auto reply = xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
        ASSERT_NE(reply, nullptr);
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        for (int code = 0; code <= setup->max_keycode - setup->min_keycode && !keycodeJ; ++code)
            if (syms[code * reply->keysyms_per_keycode] == kLetterJ)
                keycodeJ = xcb_keycode_t(setup->min_keycode + code);
        free(reply);
    }
    ASSERT_NE(keycodeJ, 0);
    for (uint16_t lock : {0, 0x2, 0x10, 0x12})
        xcb_grab_key(c, 1, other->root(), kX11ControlAlt | lock, keycodeJ, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_flush(c);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // the grabs are in place

    SettingsFixture f;
    TimelineHotKeyController hotKeys;
    int opened = 0;
    const KeyboardShortcutBinding initial = f.engine.settings->timelineToggleShortcut();
    hotKeys.registerHotKey(initial.keyCode, initial.x11ModifierMask(), [&] { ++opened; });
    wireHotKey(f, hotKeys);
    auto view = f.makeView();
    present(*view);
    ShortcutRecorderView& recorder = *view->generalTab().shortcutRecorder();

    QTest::mouseClick(recorder.recorderButton(), Qt::LeftButton);
    sendKeys(QStringLiteral("ctrl+alt+j"));
    ASSERT_TRUE(pumpUntil([&] { return !recorder.isRecording(); }));
    EXPECT_TRUE(recorder.messageLabel()->isVisible());
    EXPECT_TRUE(recorder.messageLabel()->text().contains(QStringLiteral("Ctrl+Alt+J")));
    EXPECT_EQ(f.engine.settings->timelineToggleShortcut(), initial);

    sendKeys(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(pumpUntil([&] { return opened == 1; }));
}

TEST_F(SettingsSessionTest, ThePickerListsTheDesktopsApplicationsAndAnExcludedOneIsBlackInTheNextFrame) {
    QString why;
    auto display = TestDisplay::open(&why);
    if (!display)
        GTEST_SKIP() << why.toStdString();
    TemporaryFolder data;
    const QString user = data.filePath(QStringLiteral("home/applications"));
    const QString shared = data.filePath(QStringLiteral("shared/applications"));
    const auto entry = [](const QString& path, const QByteArray& body) {
        ASSERT_TRUE(writeFile(path, "[Desktop Entry]\nType=Application\n" + body));
    };
    entry(user + "/pastframe-fixture-editor.desktop", "Name=Fixture Editor\nStartupWMClass=PastframeFixtureEditor\n");
    entry(shared + "/pastframe-fixture-notes.desktop", "Name=Fixture Notes\n");
    entry(shared + "/pastframe-fixture-hidden.desktop", "Name=Fixture Hidden\nNoDisplay=true\n");
    const QByteArray oldHome = qgetenv("XDG_DATA_HOME"), oldDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", data.filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_DATA_DIRS", data.filePath(QStringLiteral("shared")).toUtf8());
    struct Restore {
        QByteArray home, dirs;
        ~Restore() {
            qputenv("XDG_DATA_HOME", home);
            qputenv("XDG_DATA_DIRS", dirs);
        }
    } restore{oldHome, oldDirs};

    // The editor names a process of its own (nothing runs under that number), as another program
    // would: windows that name the same process go with it when it is excluded.
    TestWindow editor(*display,
                      {QRect(700, 200, 360, 260), QColor(200, 40, 40), QStringLiteral("PastframeFixtureEditor"),
                       QStringLiteral("Secret draft"), std::nullopt, true, 0x7ffff020u});
    ASSERT_TRUE(editor.show());
    TestWindow loose(*display, {QRect(1150, 200, 300, 200), QColor(40, 160, 40), QStringLiteral("PastframeLooseWindow"),
                                QStringLiteral("Loose"), std::nullopt});
    ASSERT_TRUE(loose.show());

    SettingsFixture f;
    f.scanApplications = &AppExclusionScan::loadAppExclusionEntries;
    f.engine.settings->setBlacklistedBundleIdentifiers({QStringLiteral("pastframe-fixture-notes")});
    auto view = f.makeView();
    view->selectTab(SettingsTab::privacy);
    view->move(40, 40);
    present(*view);
    PrivacyTab& tab = view->privacyTab();
    ASSERT_TRUE(pumpUntil([&] { return tab.appExclusionEntries().has_value(); }, 20000));

    QStringList ids;
    for (ExcludedAppRow* row : tab.rows())
        ids << row->entry().bundleID;
    ASSERT_FALSE(ids.isEmpty());
    EXPECT_EQ(ids.first(), QStringLiteral("pastframe-fixture-notes"));
    EXPECT_TRUE(ids.contains(QStringLiteral("PastframeFixtureEditor")));
    EXPECT_TRUE(ids.contains(QStringLiteral("PastframeLooseWindow")));
    EXPECT_FALSE(ids.contains(QStringLiteral("pastframe-fixture-hidden")));
    ExcludedAppRow* editorRow = nullptr;
    for (ExcludedAppRow* row : tab.rows())
        if (row->entry().bundleID == QStringLiteral("PastframeFixtureEditor"))
            editorRow = row;
    ASSERT_NE(editorRow, nullptr);
    EXPECT_EQ(editorRow->entry().name, QStringLiteral("Fixture Editor"));

    tab.applicationTable()->scrollArea()->ensureWidgetVisible(editorRow);
    QTest::mouseClick(editorRow->checkBox(), Qt::LeftButton, {}, QPoint(4, editorRow->checkBox()->height() / 2));
    ASSERT_TRUE(f.engine.settings->blacklistedBundleIdentifiers().contains(QStringLiteral("PastframeFixtureEditor")));

    // The next frame is taken with the exclusions as they now stand. The fixture windows, made by
    // this process, stand for other applications'.
    MainDisplayCapturer capturer(SystemClock::shared(), nullptr, OwnWindows{});
    ASSERT_TRUE(editor.activate());
    const QImage frame =
        capturer
            .capture({.excludedBundleIdentifiers = f.engine.settings->effectiveExcludedBundleIdentifiers(),
                      .excludePrivateBrowsing = f.engine.settings->excludePrivateBrowsing()},
                     CaptureContext::empty())
            .image;
    const QRect secret = editor.clientRect();
    const QRect open = loose.clientRect();
    EXPECT_EQ(frame.pixel(secret.center()) & 0xffffff, 0u);
    EXPECT_EQ(frame.pixel(secret.topLeft() + QPoint(4, 4)) & 0xffffff, 0u);
    EXPECT_EQ(QColor(frame.pixel(open.center())), QColor(40, 160, 40));
}

TEST_F(SettingsSessionTest, AModelRowDownloadsFromTheHubCancelsRetriesAndRemoves) {
    ModelHubServer hub;
    const QByteArray model = ggmlBytes(256 * 1024, 11);
    const QString path = QStringLiteral("/ggerganov/whisper.cpp/resolve/main/ggml-small.bin");

    SettingsFixture f;
    f.hub = hub.baseUrl();
    f.files = [sha1 = sha1Hex(model)](const QString& variant) -> std::optional<ModelFileDescription> {
        if (variant != pastframe::variant(TranscriptionModel::multilingualSmall))
            return TranscriptionModelCatalogue::modelFileForVariant(variant);
        return ModelFileDescription{QStringLiteral("ggml-small.bin"), sha1};
    };
    f.speech.install(variant(TranscriptionModel::englishBase), QStringLiteral("ggml-base.en.bin"), ggmlBytes(64));
    auto view = f.makeView();
    view->selectTab(SettingsTab::audio);
    present(*view);
    TranscriptionModelRow& row = *view->audioTab().modelRow(TranscriptionModel::multilingualSmall);
    ASSERT_TRUE(row.downloadButton()->isVisible());

    // Half the file, then the hub stalls: the row shows the progress and can be stopped.
    hub.setResponse(path, {200, model, {}, model.size() / 2, true});
    QTest::mouseClick(row.downloadButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return row.progressBar()->isVisible() && row.progressBar()->value() >= 45; }));
    EXPECT_TRUE(row.stopButton()->isVisible());
    EXPECT_FALSE(row.downloadButton()->isVisible());
    QTest::mouseClick(row.stopButton(), Qt::LeftButton);
    EXPECT_TRUE(row.downloadButton()->isVisible());
    EXPECT_FALSE(f.models().isModelDownloaded(TranscriptionModel::multilingualSmall));
    hub.closeHeld();

    // A failure is shown with its reason, and Retry starts again.
    hub.setResponse(path, {503, QByteArray("busy")});
    QTest::mouseClick(row.downloadButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return row.retryButton()->isVisible(); }));
    EXPECT_FALSE(row.retryButton()->toolTip().isEmpty());
    EXPECT_TRUE(row.failureIcon()->isVisible());

    hub.setResponse(path, {200, model});
    QTest::mouseClick(row.retryButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return row.removeButton()->isVisible(); }));
    EXPECT_TRUE(f.models().isModelDownloaded(TranscriptionModel::multilingualSmall));
    EXPECT_TRUE(row.radio()->isEnabled());
    EXPECT_TRUE(row.removeButton()->isEnabled());

    QTest::mouseClick(row.removeButton(), Qt::LeftButton);
    ASSERT_NE(row.removeConfirmation(), nullptr);
    clickButton(row.removeConfirmation(), QStringLiteral("Remove"));
    EXPECT_FALSE(f.models().isModelDownloaded(TranscriptionModel::multilingualSmall));
    EXPECT_TRUE(row.downloadButton()->isVisible());
}

// Each tab in the desktop's light palette and in a dark one: the window follows the palette
// (background, text and table stripes), and nothing is drawn in fixed light colours. With
// PASTFRAME_SETTINGS_SCREENSHOTS set to a folder the pictures are kept there to look at.
TEST_F(SettingsSessionTest, EveryTabFollowsALightAndADarkPalette) {
    SettingsFixture f;
    f.devices = {AudioInputDevice{0, QStringLiteral("virtual_mic"), QStringLiteral("VirtualMic"), true, false}};
    f.applications = {
        AppExclusionEntry{
            QStringLiteral("firefox-esr"), QStringLiteral("Firefox ESR"), {}, QStringLiteral("firefox-esr")},
        AppExclusionEntry{QStringLiteral("KeePassXC"), QStringLiteral("KeePassXC"), {}, {}},
        AppExclusionEntry{QStringLiteral("Gimp-2.10"), QStringLiteral("GNU Image Manipulation Program"), {}, {}}};
    f.speech.install(variant(TranscriptionModel::englishBase), QStringLiteral("ggml-base.en.bin"), ggmlBytes(64));
    f.engine.store->usage.metadataBytes = 48'000'000;
    const QString keep = qEnvironmentVariable("PASTFRAME_SETTINGS_SCREENSHOTS");
    const QPalette light = QApplication::palette();
    // As a dark desktop theme gives it: every role derived from a dark button and window colour.
    QPalette dark(QColor(60, 60, 64), QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(60, 60, 64));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::PlaceholderText, QColor(150, 150, 155));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::Mid, QColor(80, 80, 84));

    auto view = f.makeView();
    present(*view);
    for (const auto& [name, palette] :
         {std::pair{QStringLiteral("light"), light}, std::pair{QStringLiteral("dark"), dark}}) {
        QApplication::setPalette(palette);
        for (SettingsTab tab : kAllSettingsTabs) {
            view->selectTab(tab);
            if (tab == SettingsTab::privacy) {
                ASSERT_TRUE(pumpUntil([&] { return view->privacyTab().appExclusionEntries().has_value(); }));
            }
            f.engine.settle();
            QApplication::processEvents();
            const QImage shot = view->grab().toImage();
            if (!keep.isEmpty()) {
                QDir().mkpath(keep);
                shot.save(QStringLiteral("%1/settings-%2-%3.png").arg(keep, SettingsTabs::rawValue(tab), name));
            }
            // A point of the page's margin shows the window colour of the palette in use.
            const QWidget* page = view->tabs()->currentWidget();
            const QPoint margin = page->mapTo(view.get(), QPoint(8, page->height() - 6));
            EXPECT_EQ(QColor(shot.pixel(margin)), palette.color(QPalette::Window)) << name.toStdString();
        }
    }
    QApplication::setPalette(light);
}
