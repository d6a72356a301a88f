#pragma once

#include <QPushButton>
#include <QTimer>

namespace pastframe {

// A button for actions that take a while: while its work runs it shows a spinner in front of its
// title and ignores presses. The caller owns the running state; the button never changes it.
class LoadingButton : public QPushButton {
    Q_OBJECT

public:
    explicit LoadingButton(const QString& title = {}, QWidget* parent = nullptr);

    bool isLoading() const { return m_loading; }
    // Disables the button while loading; afterwards it follows its surroundings again.
    void setLoading(bool loading);

private:
    void drawSpinnerFrame();

    bool m_loading = false;
    int m_frame = 0;
    QTimer m_spinnerTimer;
};

} // namespace pastframe
