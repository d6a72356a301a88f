#pragma once

#include "timeline/core/TimelinePaintLayer.h"

#include <QWidget>

namespace pastframe {

// The dark translucent band behind the rail. Opaque-ish from the bottom up to 128 px, then fading
// out over the next 128 px, so the picture shows through towards the band's top edge. Qt cannot
// blur the sibling picture underneath cheaply, so the band tints without blurring.
class TimelineBottomBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kTint = 0.55;
    static constexpr double kSolidHeight = 128;
    static constexpr double kFadeHeight = 128;

    explicit TimelineBottomBar(QWidget* parent = nullptr);

    // The band's darkness at a distance from its bottom edge, 0 … kTint.
    static double tintAt(double distanceFromBottom);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawTint(QPainter& painter) const;

    TimelinePaintLayer m_layer;
};

} // namespace pastframe
