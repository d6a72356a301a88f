#pragma once

#include "engine/KeyboardShortcutBinding.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace pastframe {

// The click-to-record control for the timeline's global hot key. A click starts recording and
// grabs the keyboard, so the next key combination comes here whatever has the focus (the current
// hot key included); Escape or a second click cancels; Reset restores the default.
//
// A combination needs Ctrl, Alt or Super: Shift alone would make a typing key a global hot key.
// An accepted combination is offered to `apply` (the hot-key registration) before it is stored:
// when apply answers with a refusal, the binding stays as it was and the refusal is shown.
class ShortcutRecorderView : public QWidget {
    Q_OBJECT

public:
    // The refusal's text, or none when the combination was taken.
    using Applier = std::function<std::optional<QString>(const KeyboardShortcutBinding&)>;

    ShortcutRecorderView(KeyboardShortcutBinding binding, KeyboardShortcutBinding defaultBinding, Applier apply,
                         QWidget* parent = nullptr);
    ~ShortcutRecorderView() override;

    const KeyboardShortcutBinding& binding() const { return m_binding; }
    // The stored binding changed elsewhere: show it (recording goes on).
    void setBinding(const KeyboardShortcutBinding& binding);
    bool isRecording() const { return m_isRecording; }

    void toggleRecording();
    void stopRecording();
    void resetToDefault();
    // A key press while recording; true when it was consumed (always, while recording).
    bool handleKeyPress(const QKeyEvent& event);

    QPushButton* recorderButton() const { return m_button; }
    QPushButton* resetButton() const { return m_reset; }
    // The last refusal or hint; hidden when there is none.
    QLabel* messageLabel() const { return m_message; }

signals:
    // The user chose a new binding and the registration took it.
    void bindingChanged(const KeyboardShortcutBinding& binding);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void commit(const KeyboardShortcutBinding& candidate);
    void showMessage(const QString& text);
    void render();

    KeyboardShortcutBinding m_binding;
    KeyboardShortcutBinding m_defaultBinding;
    Applier m_apply;
    bool m_isRecording = false;
    QPushButton* m_button;
    QPushButton* m_reset;
    QLabel* m_message;
};

} // namespace pastframe
