#include "app/KeyInMemoryQuitQuestion.h"

#include "engine/base/AppInfo.h"

#include <QPushButton>

namespace pastframe {

KeyInMemoryQuitQuestion::KeyInMemoryQuitQuestion(QWidget* parent)
    : QMessageBox(QMessageBox::Warning, tr("Quit %1?").arg(AppInfo::displayName()), QString(), QMessageBox::NoButton,
                  parent),
      m_keepRunning(addButton(tr("Keep Running"), QMessageBox::RejectRole)),
      m_quitAnyway(addButton(tr("Quit Anyway"), QMessageBox::DestructiveRole)) {
    const QString app = AppInfo::displayName();
    setInformativeText(tr("Its key is in no keyring: only %1 holds it, in memory, and it is gone once %1 ends. To "
                          "keep your history, keep %1 running and make a keyring when you are asked for one, or "
                          "make one (or unlock yours) in Passwords and Keys: %1 puts the key there at once.")
                           .arg(app));
    sayWhatQuittingLoses(HistoryKeyAtQuit::historyLost);
    setDefaultButton(m_keepRunning);
    setEscapeButton(m_keepRunning);
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_DeleteOnClose);
}

void KeyInMemoryQuitQuestion::sayWhatQuittingLoses(HistoryKeyAtQuit atQuit) {
    const QString app = AppInfo::displayName();
    setText(atQuit == HistoryKeyAtQuit::recordedSinceDeletionLost
                ? tr("If %1 quits now, what it recorded since you deleted all data will never open again.").arg(app)
                : tr("If %1 quits now, your history will never open again.").arg(app));
}

bool KeyInMemoryQuitQuestion::quitChosen() const {
    return clickedButton() == m_quitAnyway;
}

} // namespace pastframe
