#pragma once

#include "engine/HistoryKeyAtQuit.h"

#include <QMessageBox>

class QPushButton;

namespace pastframe {

// What Quit asks while the history's key is held nowhere but in the running program: quitting then
// loses the whole history for good (all that was recorded since Delete All Data, when the history
// began with one). It is not asked when the key opened a history deleted since. Keep Running is the
// default and the Escape answer, so Return, Escape or the window's close button never lose it. Modal
// to the whole program, which has no window of its own to be modal to; deletes itself when closed.
class KeyInMemoryQuitQuestion final : public QMessageBox {
    Q_OBJECT

public:
    explicit KeyInMemoryQuitQuestion(QWidget* parent = nullptr);

    // Says what quitting loses: the history, or what was recorded since Delete All Data. The history
    // unless told otherwise.
    void sayWhatQuittingLoses(HistoryKeyAtQuit atQuit);

    QPushButton* keepRunningButton() const { return m_keepRunning; }
    QPushButton* quitAnywayButton() const { return m_quitAnyway; }
    // Whether the question ended with Quit Anyway.
    bool quitChosen() const;

private:
    QPushButton* m_keepRunning;
    QPushButton* m_quitAnyway;
};

} // namespace pastframe
