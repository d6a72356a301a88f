#include "settings/ShortcutRecorderView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace pastframe;

namespace {

constexpr uint32_t kLetterK = 0x6b;
constexpr uint32_t kEscape = 0xff1b;

// A key press as the X11 platform delivers it: the keysym is the native virtual key.
void press(ShortcutRecorderView& view, int qtKey, uint32_t keysym, Qt::KeyboardModifiers modifiers,
           const QString& text = {}) {
    QKeyEvent event(QEvent::KeyPress, qtKey, modifiers, 0, keysym, 0, text);
    QApplication::sendEvent(view.recorderButton(), &event);
}

const KeyboardShortcutBinding kControlAltK{kLetterK, KeyboardShortcutBinding::kControl | KeyboardShortcutBinding::kAlt,
                                           QStringLiteral("K")};

struct Recorder {
    std::vector<KeyboardShortcutBinding> applied;
    std::optional<QString> refusal;
    std::vector<KeyboardShortcutBinding> changes;
    ShortcutRecorderView view{KeyboardShortcutBinding::defaultBinding(), KeyboardShortcutBinding::defaultBinding(),
                              [this](const KeyboardShortcutBinding& b) {
                                  applied.push_back(b);
                                  return refusal;
                              }};
    Recorder() {
        QObject::connect(&view, &ShortcutRecorderView::bindingChanged,
                         [this](const KeyboardShortcutBinding& b) { changes.push_back(b); });
        view.show();
    }
};

} // namespace

TEST(ShortcutRecorderView, RecordsACombinationWithCtrlAltOrSuperAndNothingLess) {
    Recorder r;
    EXPECT_EQ(r.view.recorderButton()->text(), QStringLiteral("Ctrl+Shift+Space"));
    EXPECT_FALSE(r.view.resetButton()->isVisible());
    r.view.recorderButton()->click();
    ASSERT_TRUE(r.view.isRecording());
    EXPECT_EQ(r.view.recorderButton()->text(), QStringLiteral("Press a shortcut\u2026"));

    press(r.view, Qt::Key_K, kLetterK, Qt::NoModifier, QStringLiteral("k")); // a bare letter
    press(r.view, Qt::Key_Control, 0xffe3, Qt::ControlModifier);             // a modifier alone
    EXPECT_TRUE(r.view.isRecording());
    EXPECT_FALSE(r.view.messageLabel()->isVisible());
    // Shift alone would turn typing a capital K into the global hot key.
    press(r.view, Qt::Key_K, kLetterK, Qt::ShiftModifier, QStringLiteral("K"));
    EXPECT_TRUE(r.view.isRecording());
    EXPECT_TRUE(r.view.messageLabel()->isVisible());
    EXPECT_TRUE(r.applied.empty());

    press(r.view, Qt::Key_K, kLetterK, Qt::ControlModifier | Qt::AltModifier, QStringLiteral("\x0b"));
    EXPECT_FALSE(r.view.isRecording());
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0], kControlAltK);
    EXPECT_EQ(r.view.recorderButton()->text(), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_TRUE(r.view.resetButton()->isVisible());
    EXPECT_FALSE(r.view.messageLabel()->isVisible());

    r.view.resetButton()->click();
    EXPECT_EQ(r.view.binding(), KeyboardShortcutBinding::defaultBinding());
    EXPECT_FALSE(r.view.resetButton()->isVisible());
    EXPECT_EQ(r.changes.size(), 2u);
}

TEST(ShortcutRecorderView, EscapeOrASecondClickCancelsWithoutAChange) {
    Recorder r;
    for (Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        r.view.recorderButton()->click();
        press(r.view, Qt::Key_Escape, kEscape, modifiers);
        EXPECT_FALSE(r.view.isRecording());
    }
    r.view.recorderButton()->click();
    r.view.recorderButton()->click();
    EXPECT_FALSE(r.view.isRecording());
    EXPECT_TRUE(r.changes.empty());
    EXPECT_EQ(r.view.binding(), KeyboardShortcutBinding::defaultBinding());

    // Hiding the control (another tab, a closed window) ends recording: keys work normally again.
    r.view.recorderButton()->click();
    r.view.hide();
    EXPECT_FALSE(r.view.isRecording());
}

TEST(ShortcutRecorderView, ARefusedRegistrationKeepsTheOldBindingAndSaysWhy) {
    Recorder r;
    r.refusal = QStringLiteral("Another program already uses Ctrl+Alt+K.");
    r.view.recorderButton()->click();
    press(r.view, Qt::Key_K, kLetterK, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_EQ(r.applied.size(), 1u);
    EXPECT_EQ(r.applied[0], kControlAltK);
    EXPECT_TRUE(r.changes.empty());
    EXPECT_EQ(r.view.binding(), KeyboardShortcutBinding::defaultBinding());
    EXPECT_TRUE(r.view.messageLabel()->isVisible());
    EXPECT_EQ(r.view.messageLabel()->text(), *r.refusal);
}
