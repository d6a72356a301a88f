#pragma once

#include <QFrame>

class QScrollArea;
class QVBoxLayout;

namespace pastframe {

// A bordered, scrolling table of fixed visible height (rowHeight × visibleRows) on striped rows:
// the stripes cover the visible area even when fewer rows are shown, and scroll with the rows.
// An optional footer sits under it, divided by a line.
class SettingsTableBox : public QFrame {
    Q_OBJECT

public:
    SettingsTableBox(int rowHeight, int visibleRows, QWidget* parent = nullptr);

    void addRow(QWidget* row);
    // Removes and deletes every row.
    void clearRows();
    int rowCount() const;
    QWidget* rowAt(int index) const;
    void setFooter(QWidget* footer);
    QScrollArea* scrollArea() const { return m_scroll; }

private:
    class StripedRows;

    int m_rowHeight;
    int m_visibleRows;
    QScrollArea* m_scroll;
    StripedRows* m_rows;
    QVBoxLayout* m_rowLayout;
    QVBoxLayout* m_outer;
};

} // namespace pastframe
