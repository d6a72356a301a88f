#pragma once

#include <QRadioButton>
#include <functional>

namespace pastframe {

// A radio button whose selection lives with its owner: a click runs the action and leaves the
// checked state alone; the owner then says what is selected through setSelected(). Disabled with
// any disabled ancestor, as every widget is.
class SettingsRadioButton : public QRadioButton {
    Q_OBJECT

public:
    SettingsRadioButton(const QString& accessibleLabel, std::function<void()> action, QWidget* parent = nullptr);

    void setSelected(bool selected) { setChecked(selected); }
    // Replaces the action; later clicks run the new one.
    void setAction(std::function<void()> action) { m_action = std::move(action); }

protected:
    void nextCheckState() override;

private:
    std::function<void()> m_action;
};

} // namespace pastframe
