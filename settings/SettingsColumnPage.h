#pragma once

#include <QWidget>

class QVBoxLayout;

namespace pastframe {

// One settings tab's page: a column of rows and dividers on the window background, with the
// margins every tab shares. Content stays at the top; spare height goes below it.
class SettingsColumnPage : public QWidget {
    Q_OBJECT

public:
    explicit SettingsColumnPage(QWidget* parent = nullptr);

    // Appends a widget to the column (rows, dividers, tables, free text).
    void addContent(QWidget* widget);
    // The height the content asks for at `width`, margins included: what the window sizes itself to.
    int measuredContentHeight(int width) const;

private:
    QVBoxLayout* m_layout;
};

} // namespace pastframe
