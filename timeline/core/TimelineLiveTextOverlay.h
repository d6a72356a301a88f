#pragma once

#include "timeline/core/TimelineLiveText.h"

#include <QPointF>
#include <QWidget>
#include <optional>

namespace pastframe {

// Selectable text over the preview: once an analysis is set, dragging across the picture selects
// the recognised lines the drag band touches and Ctrl+C copies them. Transparent to the wheel, and
// to the mouse while it has no analysis, so the strip keeps scrolling underneath.
class TimelineLiveTextOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit TimelineLiveTextOverlay(QWidget* parent = nullptr);

    void setAnalysis(std::optional<TimelineLiveTextAnalysis> analysis);
    const std::optional<TimelineLiveTextAnalysis>& analysis() const { return m_analysis; }
    // Where the picture lies in this widget, so lines land on the text they were read from.
    void setImageRect(const QRectF& imageRect);

    QList<qsizetype> selectedLines() const { return m_selection; }
    QString selectedText() const;
    void copySelection() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void selectBand(QPointF from, QPointF to);
    bool isOverLine(QPointF point) const;

    std::optional<TimelineLiveTextAnalysis> m_analysis;
    QRectF m_imageRect;
    QList<qsizetype> m_selection;
    std::optional<QPointF> m_pressPoint;
};

} // namespace pastframe
