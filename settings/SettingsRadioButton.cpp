#include "settings/SettingsRadioButton.h"

namespace pastframe {

SettingsRadioButton::SettingsRadioButton(const QString& accessibleLabel, std::function<void()> action, QWidget* parent)
    : QRadioButton(parent), m_action(std::move(action)) {
    setAutoExclusive(false);
    setAccessibleName(accessibleLabel);
    setToolTip(accessibleLabel);
}

void SettingsRadioButton::nextCheckState() {
    if (m_action)
        m_action();
}

} // namespace pastframe
