#pragma once

#include <QWidget>
#include <optional>

class QLabel;

namespace pastframe {

class TimelineSpinner;

// Shown in place of the strip when there is no frame to show.
class TimelineEmptyState final : public QWidget {
    Q_OBJECT
public:
    explicit TimelineEmptyState(QWidget* parent = nullptr);
};

// The results panel's message when the grid is empty: "Searching" with a spinner while the
// search runs, the failure when it failed, else "No results found".
class TimelineSearchEmptyResults final : public QWidget {
    Q_OBJECT
public:
    explicit TimelineSearchEmptyResults(QWidget* parent = nullptr);
    void setState(bool isSearching, const std::optional<QString>& error);
    QString message() const;

private:
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    TimelineSpinner* m_spinner = nullptr;
};

// A small indeterminate progress indicator.
class TimelineSpinner final : public QWidget {
    Q_OBJECT
public:
    explicit TimelineSpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(20, 20); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int m_timer = 0;
    int m_step = 0;
};

} // namespace pastframe
