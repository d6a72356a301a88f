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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawLabel(QPainter& painter);

    QString m_text;
    TimelinePaintLayer m_layer;
};

} // namespace pastframe
