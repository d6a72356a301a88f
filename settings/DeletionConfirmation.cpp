#include "settings/DeletionConfirmation.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>

namespace pastframe {

namespace {
// A title bar's icon, its minimise, maximise and close buttons, and the margins around the text.
constexpr int kTitleBarChrome = 160;
} // namespace

DeletionConfirmation::DeletionConfirmation(const QString& title, const QString& question, const QString& details,
                                           const QString& deleteLabel, QWidget* parent)
    : QMessageBox(QMessageBox::Warning, title, question, QMessageBox::NoButton, parent),
      m_delete(addButton(deleteLabel, QMessageBox::DestructiveRole)),
      m_cancel(addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole)) {
    setInformativeText(details);
    setDefaultButton(m_cancel);
    setEscapeButton(m_cancel);
    setAttribute(Qt::WA_DeleteOnClose);
    // A message box sizes itself to its text and ignores a minimum width; a spacer across its
    // grid is what it keeps to.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addItem(new QSpacerItem(widthForTitle(title, font()), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

bool DeletionConfirmation::confirmed() const {
    return clickedButton() == m_delete;
}

int DeletionConfirmation::widthForTitle(const QString& title, const QFont& font) {
    QFont bold = font;
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(title) + kTitleBarChrome;
}

} // namespace pastframe
