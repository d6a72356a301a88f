#pragma once

#include "app/onboarding/OnboardingFlow.h"
#include "engine/Scheduler.h"

#include <QWidget>
#include <array>
#include <memory>

class QLabel;
class QLayout;
class QPushButton;

namespace pastframe {

class LoadingButton;

// The onboarding window: one fixed 560x460 page per step, drawn from the flow. While it is on
// screen it polls the permissions every second, and again whenever the program becomes active; a
// closed or minimised window polls nothing. A window closed (finished or not) and opened again
// starts over at the welcome page, as a window made afresh would.
class OnboardingWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 1000;

    // `manager`, the flow's dependencies and `scheduler` (default: the event loop's timers) must
    // outlive the window.
    OnboardingWindow(OnboardingFlow::Dependencies dependencies, TranscriptionModelManager* manager,
                     Scheduler* scheduler = nullptr, QWidget* parent = nullptr);
    ~OnboardingWindow() override;

    OnboardingFlow& flow() { return m_flow; }
    LoadingButton& primaryButton() { return *m_button; }
    QPushButton& secondaryButton() { return *m_secondary; }
    QString instructionsText() const;
    // What the page says about finishing (that Open on Login goes on); empty when nothing.
    QString finishNoteText() const;
    bool isPolling() const { return m_poll != nullptr; }

signals:
    // Onboarding is complete and the window closed: time to start recording.
    void onboardingFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QLayout* buildHeader();
    QLayout* buildRows();
    QLayout* buildButtons();
    void connectFlow(TranscriptionModelManager* manager);
    void render();
    void schedulePoll();
    QPixmap symbol(const QString& name, int size) const;

    OnboardingFlow m_flow;
    std::unique_ptr<Scheduler> m_ownScheduler;
    Scheduler* m_scheduler;
    ScheduledCallHandle m_poll;
    QLabel* m_headerSymbol = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    struct RowWidgets {
        QLabel* symbol = nullptr;
        QLabel* title = nullptr;
        QLabel* subtitle = nullptr;
    };
    std::array<RowWidgets, 3> m_rows;
    QLabel* m_instructions = nullptr;
    QLabel* m_finishNote = nullptr;
    LoadingButton* m_button = nullptr;
    QPushButton* m_secondary = nullptr;
    // Set when the window was closed: the next showing starts the flow over.
    bool m_startsOver = false;
};

} // namespace pastframe
