#pragma once

#include "settings/SettingsTableColors.h"

#include <QWidget>
#include <functional>

class QHBoxLayout;

namespace pastframe {

// One row of a settings table: exactly `rowHeight` high, its content padded at the sides, on the
// stripe colour of its position (or the highlight when selected, with light text).
class SettingsTableRow : public QWidget {
    Q_OBJECT

public:
    SettingsTableRow(int rowHeight, SettingsTableColors::Stripe stripe, SettingsTableColors::Selection selection,
                     QWidget* content, QWidget* parent = nullptr);

    // Runs on a click anywhere on the row that its controls do not take themselves.
    void setOnClick(std::function<void()> action) { m_onClick = std::move(action); }
    QWidget* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    SettingsTableColors::Stripe m_stripe;
    SettingsTableColors::Selection m_selection;
    QWidget* m_content;
    std::function<void()> m_onClick;
};

} // namespace pastframe
