#pragma once

#include <QMessageBox>

class QPushButton;

namespace pastframe {

// The question asked before something is deleted for good: a warning with the destructive button
// named for what it does and Cancel as the default and escape button, so that Return or Escape
// never delete. The window is wide enough for the window manager to show its whole title.
// Deletes itself when closed.
class DeletionConfirmation final : public QMessageBox {
    Q_OBJECT

public:
    DeletionConfirmation(const QString& title, const QString& question, const QString& details,
                         const QString& deleteLabel, QWidget* parent);

    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* cancelButton() const { return m_cancel; }
    // Whether the dialog ended with its destructive button.
    bool confirmed() const;
    // The width a title bar needs for the whole title: the text in the bold face window managers
    // use, and room for the window's icon and buttons.
    static int widthForTitle(const QString& title, const QFont& font);

private:
    QPushButton* m_delete;
    QPushButton* m_cancel;
};

} // namespace pastframe
