#include "app/x11/TimelineHotKeyController.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <memory>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

using namespace pastframe;

namespace {

constexpr uint32_t kSpace = 0x20;
constexpr uint32_t kLetterK = 0x6b;
constexpr uint32_t kF9 = 0xffc6;
constexpr uint16_t kControlShift = 0x5;
constexpr uint16_t kControlAlt = 0x4 | 0x8;

void sendKeys(const QString& combination) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), combination}), 0);
}

// Waits for the X events of the keys just sent; they arrive in order, so a later press that is
// seen proves an earlier one was delivered (or not) already.
bool waitFor(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(5000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return condition();
}

class TimelineHotKeyControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display (run under scripts/test-session.sh)";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
        m_controller = std::make_unique<TimelineHotKeyController>();
    }

    std::unique_ptr<TimelineHotKeyController> m_controller;
    int m_first = 0;
    int m_second = 0;
};

TEST_F(TimelineHotKeyControllerTest, PressRunsTheActionAndANewRegistrationReplacesIt) {
    ASSERT_EQ(m_controller->registerHotKey(kSpace, kControlShift, [this] { ++m_first; }),
              TimelineHotKeyController::Outcome::registered);
    sendKeys(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitFor([this] { return m_first == 1; }));

    ASSERT_EQ(m_controller->registerHotKey(kSpace, kControlShift, [this] { ++m_second; }),
              TimelineHotKeyController::Outcome::registered);
    sendKeys(QStringLiteral("ctrl+shift+space"));
    ASSERT_TRUE(waitFor([this] { return m_second == 1; }));
    EXPECT_EQ(m_first, 1);
}

TEST_F(TimelineHotKeyControllerTest, RebindingKeepsTheActionAndReleasesTheOldCombination) {
    ASSERT_EQ(m_controller->registerHotKey(kSpace, kControlShift, [this] { ++m_first; }),
              TimelineHotKeyController::Outcome::registered);
    ASSERT_EQ(m_controller->updateShortcut(kLetterK, kControlAlt), TimelineHotKeyController::Outcome::registered);

    sendKeys(QStringLiteral("ctrl+shift+space"));
    sendKeys(QStringLiteral("ctrl+alt+k"));
    ASSERT_TRUE(waitFor([this] { return m_first >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_first, 1) << "the old combination still fired";
}

TEST_F(TimelineHotKeyControllerTest, WorksWithNumLockAndCapsLockOn) {
    ASSERT_EQ(m_controller->registerHotKey(kSpace, kControlShift, [this] { ++m_first; }),
              TimelineHotKeyController::Outcome::registered);
    sendKeys(QStringLiteral("Num_Lock"));
    sendKeys(QStringLiteral("ctrl+shift+space"));
    const bool withNumLock = waitFor([this] { return m_first == 1; });
    sendKeys(QStringLiteral("Caps_Lock"));
    sendKeys(QStringLiteral("ctrl+shift+space"));
    const bool withBoth = waitFor([this] { return m_first == 2; });
    sendKeys(QStringLiteral("Num_Lock"));
    sendKeys(QStringLiteral("Caps_Lock"));
    EXPECT_TRUE(withNumLock);
    EXPECT_TRUE(withBoth);
}

TEST_F(TimelineHotKeyControllerTest, ACombinationHeldByAnotherClientKeepsTheOldBinding) {
    // Another program grabs Ctrl+Alt+F9 on its own connection.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> other(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    ASSERT_EQ(xcb_connection_has_error(other.get()), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other.get())).data->root;
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(xcb_key_symbols_alloc(other.get()),
                                                                                &xcb_key_symbols_free);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols.get(), kF9);
    ASSERT_NE(codes, nullptr);
    const xcb_keycode_t f9 = codes[0];
    free(codes);
    xcb_generic_error_t* error =
        xcb_request_check(other.get(), xcb_grab_key_checked(other.get(), 1, root, kControlAlt, f9, XCB_GRAB_MODE_ASYNC,
                                                            XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(error, nullptr);

    ASSERT_EQ(m_controller->registerHotKey(kSpace, kControlShift, [this] { ++m_first; }),
              TimelineHotKeyController::Outcome::registered);
    EXPECT_EQ(m_controller->updateShortcut(kF9, kControlAlt), TimelineHotKeyController::Outcome::refused);

    sendKeys(QStringLiteral("ctrl+shift+space"));
    EXPECT_TRUE(waitFor([this] { return m_first == 1; })) << "the old binding was lost";
}

} // namespace
