#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace pastframe {

// A labelled row of a settings page: the title and a colon in a column of fixed width, ending
// where every other row's title ends, and the row's controls stacked in the column beside it.
class SettingsColumnRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kLabelColumnWidth = 142;

    SettingsColumnRow(const QString& title, QWidget* parent = nullptr);

    void addContent(QWidget* widget);
    QLabel* titleLabel() const { return m_title; }
    // Centres the title on a first line of controls this high (a button, say), instead of
    // aligning it with the line's top.
    void setFirstLineHeight(int height);

private:
    QLabel* m_title;
    QVBoxLayout* m_content;
};

// A horizontal rule between rows, with the page's usual space above and below.
class SettingsColumnDivider : public QWidget {
    Q_OBJECT

public:
    explicit SettingsColumnDivider(QWidget* parent = nullptr);
};

} // namespace pastframe
