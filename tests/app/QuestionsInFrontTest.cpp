// The questions the program asks, over its Settings window on the test desktop's real window
// manager: Settings floats above other windows, and a question that did not come in front of it
// would keep the keyboard below it, blocking it unseen.
#include "app/AppUpdater.h"
#include "app/MenuBarContent.h"
#include "app/WindowPresenter.h"
#include "app/WindowRegistry.h"
#include "app/auth/PasswordPrompt.h"
#include "settings/StorageTab.h"
#include "tests/app/ScriptedEngine.h"
#include "tests/settings/SettingsTestSupport.h"
#include "tests/support/EventLoopWait.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <memory>
#include <xcb/xcb.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

// What the window manager says of the clients: their stacking order and which one is active.
class WindowManagerView {
public:
    WindowManagerView() : m_connection(xcb_connect(nullptr, nullptr), &xcb_disconnect) {}

    bool isOpen() const { return m_connection && !xcb_connection_has_error(m_connection.get()); }

    std::vector<uint32_t> windows(const char* property) {
        xcb_connection_t* c = m_connection.get();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> atom(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(property)), property), nullptr), &free);
        if (!atom)
            return {};
        std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
            xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 4096), nullptr),
            &free);
        if (!reply || reply->format != 32)
            return {};
        const auto* ids = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
        return {ids, ids + xcb_get_property_value_length(reply.get()) / 4};
    }

    uint32_t activeWindow() {
        const std::vector<uint32_t> active = windows("_NET_ACTIVE_WINDOW");
        return active.empty() ? 0 : active.front();
    }

    // A window of another program, as the window manager frames it; 0 when it did not.
    uint32_t showWindow(QRect rect) {
        xcb_connection_t* c = m_connection.get();
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const uint32_t window = xcb_generate_id(c);
        const uint32_t background = screen->white_pixel;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(rect.x()), int16_t(rect.y()),
                          uint16_t(rect.width()), uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, &background);
        xcb_map_window(c, window);
        xcb_flush(c);
        const bool managed = pumpUntil([&] { return isManaged(window); });
        return managed ? window : 0;
    }

    void destroyWindow(uint32_t window) {
        xcb_destroy_window(m_connection.get(), window);
        xcb_flush(m_connection.get());
    }

    // Returns once the window manager has handled what the server sent it before this call (a
    // click, say): it handles its events in order, and takes a window mapped now only after them.
    bool settle() {
        const uint32_t marker = showWindow(QRect(0, 0, 40, 40));
        if (marker)
            destroyWindow(marker);
        return marker != 0;
    }

    // Whether `upper` is stacked above `lower`, both clients of the window manager.
    bool isAbove(uint32_t upper, uint32_t lower) {
        const std::vector<uint32_t> bottomFirst = windows("_NET_CLIENT_LIST_STACKING");
        const auto at = [&](uint32_t window) { return std::find(bottomFirst.begin(), bottomFirst.end(), window); };
        return at(upper) != bottomFirst.end() && at(lower) != bottomFirst.end() && at(upper) > at(lower);
    }

private:
    bool isManaged(uint32_t window) {
        const std::vector<uint32_t> clients = windows("_NET_CLIENT_LIST");
        return std::find(clients.begin(), clients.end(), window) != clients.end();
    }

    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> m_connection;
};

uint32_t clientOf(QWidget* window) {
    return window ? uint32_t(window->winId()) : 0;
}

// The dialog the program opened, other than `except`.
QDialog* openQuestion(QWidget* except) {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog != except && dialog->isVisible())
            return dialog;
    return nullptr;
}

void clickAt(QPoint root) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {QStringLiteral("mousemove"), QString::number(root.x()), QString::number(root.y()),
                                 QStringLiteral("click"), QStringLiteral("1")}),
              0);
}

class QuestionsInFrontTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display with a window manager (run under scripts/test-session.sh)";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(m_wm.isOpen());
        if (m_wm.windows("_NET_SUPPORTING_WM_CHECK").empty())
            GTEST_SKIP() << "no window manager runs on the display";
    }

    WindowManagerView m_wm;
};

} // namespace

// Each question opens in front of Settings with the keyboard, whether Settings had it or the user
// had gone to another program's window meanwhile. One that blocks Settings stays in front when
// Settings is clicked: hidden behind it, it would leave a window that takes no click.
TEST_F(QuestionsInFrontTest, EveryQuestionOpensInFrontOfSettingsWithTheKeyboardAndStaysThere) {
    ScriptedEngine shell;
    shell.permitted = true;
    shell.screen = true;
    shell.keyAtQuit = HistoryKeyAtQuit::historyLost;
    SettingsFixture settingsFixture;
    // A refused connection on this machine: the check fails at once and says so.
    AppUpdater updater(QStringLiteral("http://127.0.0.1:9/feed.xml"), QStringLiteral("unused-key"));
    int quits = 0;
    updater.start();
    MenuBarContent menu(shell, &updater, {[] {}, [] {}, [&] { ++quits; }, [] {}});
    QPointer<PasswordPrompt> prompt;
    const struct {
        const char* name;
        std::function<void(QWidget& settings)> ask;
        // Whether Settings takes no click until the question is answered.
        bool blocksSettings;
    } cases[] = {
        {"the quit question while the key is in no keyring",
         [&](QWidget&) { menu.menu()->actions().last()->trigger(); }, true},
        {"the updater's outcome", [&](QWidget&) { updater.checkForUpdates(); }, false},
        {"the password prompt",
         [&](QWidget&) {
             prompt = PasswordPrompt::open(QStringLiteral("unlock your timeline"), [](bool) {},
                                           {[](QByteArray&) { return PamAuthenticator::Result{}; }});
         },
         false},
        {"Delete All Data's confirmation",
         [](QWidget& settings) { settings.findChild<StorageTab*>()->requestDeleteAllData(); }, true},
    };
    for (const auto& test : cases) {
        for (const bool settingsActive : {true, false}) {
            SCOPED_TRACE(std::string(test.name) + (settingsActive ? ", Settings active" : ", another window active"));
            WindowRegistry windows;
            windows.setFactory(WindowKind::settings, [&] { return settingsFixture.makeView(); });
            WindowPresenter::present(windows, WindowKind::settings);
            ASSERT_TRUE(pumpUntil([&] {
                return windows.isVisible(WindowKind::settings) &&
                       m_wm.activeWindow() == clientOf(windows.find(WindowKind::settings));
            }));
            QWidget& settings = *windows.find(WindowKind::settings);
            uint32_t other = 0;
            if (!settingsActive) {
                other = m_wm.showWindow(settings.geometry().translated(200, 150));
                ASSERT_NE(other, 0u);
                ASSERT_EQ(
                    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"),
                                                                  QStringLiteral("--sync"), QString::number(other)}),
                    0);
            }

            test.ask(settings);
            QPointer<QDialog> question;
            const bool inFront = pumpUntil([&] {
                question = openQuestion(&settings);
                return question && m_wm.isAbove(clientOf(question), clientOf(&settings)) &&
                       m_wm.activeWindow() == clientOf(question);
            });
            ASSERT_TRUE(question) << "no question opened";
            EXPECT_TRUE(inFront) << "the question is not in front of Settings with the keyboard";

            if (test.blocksSettings) {
                // A click on Settings where the question does not cover it: the window manager may
                // raise Settings for it, and the question comes back in front with the keyboard.
                const QRect questionFrame = question->frameGeometry();
                const QRect settingsFrame = settings.frameGeometry();
                QPoint clear = settingsFrame.topLeft() + QPoint(12, settingsFrame.height() / 2);
                if (questionFrame.contains(clear))
                    clear = settingsFrame.bottomRight() - QPoint(12, 12);
                ASSERT_FALSE(questionFrame.contains(clear));
                clickAt(clear);
                ASSERT_TRUE(m_wm.settle());
                EXPECT_TRUE(pumpUntil([&] {
                    return m_wm.isAbove(clientOf(question), clientOf(&settings)) &&
                           m_wm.activeWindow() == clientOf(question);
                })) << "Settings stays over the question after a click";
            }

            question->reject();
            ASSERT_TRUE(pumpUntil([&] { return !question || !question->isVisible(); }));
            // The prompt goes once it has answered.
            if (prompt) {
                ASSERT_TRUE(pumpUntil([&] {
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                    return !prompt;
                }));
            }
            windows.hide(WindowKind::settings);
            if (other)
                m_wm.destroyWindow(other);
        }
    }
    EXPECT_EQ(quits, 0);
}
