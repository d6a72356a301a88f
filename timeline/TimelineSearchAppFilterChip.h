#pragma once

#include <QAbstractButton>
#include <optional>

namespace pastframe {

class TimelineAppVisualCache;

// One application filter above the result grid: a capsule with the application's icon (or the
// generic grid icon for "All Results") and its name; the chosen chip is filled with the accent.
class TimelineSearchAppFilterChip final : public QAbstractButton {
    Q_OBJECT
public:
    struct Options {
        QString title;
        std::optional<QString> bundleIdentifier;
        bool showsGenericIcon = false;
        bool isSelected = false;
    };

    // The application's icon comes from `visuals`.
    TimelineSearchAppFilterChip(Options options, TimelineAppVisualCache& visuals, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool isSelectedChip() const { return m_options.isSelected; }
    void setChosen(bool chosen);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage icon() const;
    QFont chipFont() const;

    Options m_options;
    TimelineAppVisualCache& m_visuals;
};

} // namespace pastframe
