#include "timeline/core/TimelineLiveTextOverlay.h"

#include "timeline/core/TimelinePreviewGeometry.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace pastframe {

TimelineLiveTextOverlay::TimelineLiveTextOverlay(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void TimelineLiveTextOverlay::setAnalysis(std::optional<TimelineLiveTextAnalysis> analysis) {
    m_analysis = std::move(analysis);
    m_selection.clear();
    m_pressPoint.reset();
    setAttribute(Qt::WA_TransparentForMouseEvents, !m_analysis || m_analysis->lines.isEmpty());
    unsetCursor();
    update();
}

void TimelineLiveTextOverlay::setImageRect(const QRectF& imageRect) {
    if (m_imageRect == imageRect)
        return;
    m_imageRect = imageRect;
    update();
}

QString TimelineLiveTextOverlay::selectedText() const {
    return m_analysis ? m_analysis->text(m_selection) : QString();
}

void TimelineLiveTextOverlay::copySelection() const {
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void TimelineLiveTextOverlay::paintEvent(QPaintEvent*) {
    if (!m_analysis || m_selection.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 122, 255, 90));
    for (qsizetype index : m_selection)
        painter.drawRoundedRect(timelineImageRectFromNormalized(m_analysis->lines[index].normalizedRect, m_imageRect)
                                    .adjusted(-2, -1, 2, 1),
                                3, 3);
}

void TimelineLiveTextOverlay::mousePressEvent(QMouseEvent* event) {
    if (!m_analysis || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressPoint = event->position();
    selectBand(event->position(), event->position());
}

void TimelineLiveTextOverlay::mouseMoveEvent(QMouseEvent* event) {
    if (m_pressPoint && (event->buttons() & Qt::LeftButton)) {
        selectBand(*m_pressPoint, event->position());
        return;
    }
    if (isOverLine(event->position()))
        setCursor(Qt::IBeamCursor);
    else
        unsetCursor();
}

void TimelineLiveTextOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (m_pressPoint && event->button() == Qt::LeftButton)
        selectBand(*m_pressPoint, event->position());
    m_pressPoint.reset();
}

void TimelineLiveTextOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && !m_selection.isEmpty()) {
        copySelection();
        return;
    }
    event->ignore();
}

void TimelineLiveTextOverlay::wheelEvent(QWheelEvent* event) {
    event->ignore();
}

void TimelineLiveTextOverlay::selectBand(QPointF from, QPointF to) {
    if (!m_analysis)
        return;
    const QRectF band = timelineNormalizedFromImageRect(QRectF(from, to).normalized(), m_imageRect);
    QList<qsizetype> selection = m_analysis->linesTouching(band);
    if (selection != m_selection) {
        m_selection = std::move(selection);
        update();
    }
}

bool TimelineLiveTextOverlay::isOverLine(QPointF point) const {
    if (!m_analysis)
        return false;
    for (const TimelineLiveTextLine& line : m_analysis->lines)
        if (timelineImageRectFromNormalized(line.normalizedRect, m_imageRect).contains(point))
            return true;
    return false;
}

} // namespace pastframe
