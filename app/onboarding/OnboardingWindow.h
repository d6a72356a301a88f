#pragma once

#include "app/onboarding/OnboardingFlow.h"

#include <QTimer>
#include <QWidget>
#include <array>

class QLabel;
class QLayout;
class QPushButton;

namespace pastframe {

class LoadingButton;

// The onboarding window: one fixed 560x460 page per step, drawn from the flow. It polls the
// permissions every second while it exists, and again whenever the program becomes active.
class OnboardingWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 1000;

    // `manager` and the flow's dependencies must outlive the window.
    OnboardingWindow(OnboardingFlow::Dependencies dependencies, TranscriptionModelManager* manager,
                     QWidget* parent = nullptr);

    OnboardingFlow& flow() { return m_flow; }
    LoadingButton& primaryButton() { return *m_button; }
    QPushButton& secondaryButton() { return *m_secondary; }
    QString instructionsText() const;

signals:
    // Onboarding is complete and the window closed: time to start recording.
    void onboardingFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLayout* buildHeader();
    QLayout* buildRows();
    QLayout* buildButtons();
    void connectFlow(TranscriptionModelManager* manager);
    void render();
    static QIcon symbolIcon(const QString& symbolName, const QWidget* widget);

    OnboardingFlow m_flow;
    QTimer m_pollTimer;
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
    LoadingButton* m_button = nullptr;
    QPushButton* m_secondary = nullptr;
    bool m_shownOnce = false;
};

} // namespace pastframe
