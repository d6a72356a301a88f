#pragma once

#include "timeline/core/TimelinePaintLayer.h"

#include <QWidget>

namespace pastframe {

// The rounded label under the playhead: white semibold text on a dark, faintly outlined pill.
class TimelinePlayheadLabel final : public QWidget {
    Q_OBJECT
public:
    explicit TimelinePlayheadLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    // The text as drawn in the label's present size: elided only when the label is narrower
    // than its size hint.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawLabel(QPainter& painter);
    QRect textRect() const;

    QString m_text;
    TimelinePaintLayer m_layer;
};

} // namespace pastframe
