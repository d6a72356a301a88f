#include "timeline/core/TimelineRailView.h"

#include "timeline/core/TimelineSourceSymbol.h"
#include "timeline/core/TimelineStripFonts.h"
#include "timeline/model/TimelineAppVisualCache.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace pastframe {

namespace {

QColor opaque(const QColor& color) {
    const QColor rgb = color.toRgb();
    return QColor::fromRgbF(rgb.redF(), rgb.greenF(), rgb.blueF(), 1.0);
}

QColor whiteAlpha(double alpha) {
    return QColor::fromRgbF(1, 1, 1, alpha);
}

// A rounded rectangle whose chosen corners only are rounded.
QPainterPath partlyRoundedRect(const QRectF& rect, double radius, bool roundLeft, bool roundRight) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(rect, radius, radius);
    if (!roundLeft)
        path.addRect(QRectF(rect.left(), rect.top(), rect.width() / 2, rect.height()));
    if (!roundRight)
        path.addRect(QRectF(rect.center().x(), rect.top(), rect.width() / 2, rect.height()));
    return path.simplified();
}

} // namespace

TimelineRailView::TimelineRailView(TimelineAppVisualCache& visuals, QWidget* parent)
    : QWidget(parent), m_visuals(visuals) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    m_microphoneSymbol = timelineSourceSymbol(AudioSource::microphone, 15);
    m_systemSymbol = timelineSourceSymbol(AudioSource::system, 15);
}

void TimelineRailView::setFrames(const QList<MemoryFrame>& frames, const QList<TimelineAppSegment>& segments,
                                 double floatIndex) {
    m_frameCount = frames.size();
    m_segments = segments;
    m_floatIndex = floatIndex;
    if (m_frameCount == 0)
        m_focusedIndex = 0;
    else
        m_focusedIndex = std::clamp<qsizetype>(timelineRoundedIndex(floatIndex), 0, m_frameCount - 1);
    refreshSegmentAppearance();
}

void TimelineRailView::setFloatIndex(double floatIndex) {
    m_floatIndex = floatIndex;
    const qsizetype rounded = std::max<qsizetype>(0, timelineRoundedIndex(floatIndex));
    if (rounded != m_focusedIndex && rounded < m_frameCount)
        m_focusedIndex = rounded;
    update();
}

void TimelineRailView::refreshSegmentAppearance() {
    m_segmentIcons.clear();
    for (const TimelineAppSegment& segment : m_segments)
        m_segmentIcons.append(m_visuals.icon(segment.bundleIdentifier));
    update();
}

void TimelineRailView::setTranscriptBars(const QList<TimelineTranscriptBar>& bars,
                                         const std::optional<QUuid>& focusedTranscriptID) {
    m_transcriptBars = bars;
    m_focusedTranscriptID = focusedTranscriptID;
    m_transcriptLabelWidths.clear();
    for (const TimelineTranscriptBar& bar : bars)
        m_transcriptLabelWidths.append(labelWidth(bar.transcript));
    update();
}

void TimelineRailView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF content = contentRect();
    if (!content.isEmpty()) {
        const QRectF visible = QRectF(event->rect()).translated(-content.topLeft());
        painter.save();
        painter.translate(content.topLeft());
        paintSegments(painter, content, visible);
        paintTranscriptBars(painter, content, visible);
        painter.restore();
    }
    paintPlayhead(painter);
}

void TimelineRailView::paintSegments(QPainter& painter, const QRectF&, const QRectF& visible) {
    const qsizetype count = m_segments.size();
    for (qsizetype i = 0; i < count; ++i) {
        const TimelineAppSegment& segment = m_segments[i];
        const QRectF bar = TimelineRailGeometry::segmentBarRect(segment);
        const QRectF icon = TimelineRailGeometry::segmentIconRect(segment);
        if (!bar.united(icon.adjusted(-8, -8, 8, 8)).intersects(visible))
            continue;
        const bool focused = segment.startIndex <= m_focusedIndex && m_focusedIndex <= segment.endIndex;
        const bool roundLeft = count < 2 || i == 0;
        const bool roundRight = count < 2 || i == count - 1;
        const QPainterPath path = partlyRoundedRect(bar, 4, roundLeft, roundRight);
        painter.fillPath(path, opaque(segment.color));
        if (focused) {
            painter.setPen(QPen(whiteAlpha(0.95), 1.25));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(path);
        }

        painter.save();
        painter.setOpacity(focused ? 1.0 : 0.55);
        painter.translate(icon.center());
        if (focused)
            painter.scale(1.08, 1.08);
        const QRectF centred(-22, -22, 44, 44);
        const QImage& image = m_segmentIcons.value(i);
        // A soft shadow under the icon keeps it readable over any picture.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 40));
        painter.drawEllipse(centred.translated(0, 3).adjusted(2, 2, -2, -2));
        if (!image.isNull()) {
            const QSizeF fitted = QSizeF(image.size()).scaled(centred.size(), Qt::KeepAspectRatio);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRectF(QPointF(-fitted.width() / 2, -fitted.height() / 2), fitted), image);
        } else {
            painter.setBrush(segment.color);
            painter.drawEllipse(centred);
        }
        painter.restore();
    }
}

void TimelineRailView::paintTranscriptBars(QPainter& painter, const QRectF&, const QRectF& visible) {
    painter.setFont(timelineTranscriptFont());
    for (qsizetype i = 0; i < m_transcriptBars.size(); ++i) {
        const TimelineTranscriptBar& bar = m_transcriptBars[i];
        const QRectF rect = TimelineRailGeometry::transcriptBarRect(bar, m_transcriptLabelWidths.value(i));
        if (!rect.adjusted(-6, -6, 6, 6).intersects(visible))
            continue;
        const bool focused = m_focusedTranscriptID && bar.ids.contains(*m_focusedTranscriptID);
        const QColor fill = bar.source == AudioSource::system ? QColor::fromRgbF(0.686, 0.322, 0.871, 0.84)
                                                              : QColor::fromRgbF(0.0, 0.478, 1.0, 0.84);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 50));
        painter.drawRoundedRect(rect.translated(0, 2), 13, 13);
        painter.setBrush(fill);
        painter.setPen(QPen(whiteAlpha(focused ? 0.95 : 0.62), focused ? 1.5 : 1.0));
        painter.drawRoundedRect(rect, 13, 13);

        painter.save();
        painter.translate(rect.topLeft());
        painter.setClipRect(QRectF(QPointF(0, 0), rect.size()));
        const QRectF symbol = TimelineRailGeometry::transcriptIconRect();
        painter.setOpacity(0.92);
        painter.drawImage(symbol, bar.source == AudioSource::microphone ? m_microphoneSymbol : m_systemSymbol);
        painter.setOpacity(1.0);
        painter.setPen(Qt::white);
        painter.drawText(TimelineRailGeometry::transcriptTextRect(rect.width()).adjusted(0, -2, 0, 2),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, bar.transcript);
        painter.restore();
    }
}

void TimelineRailView::paintPlayhead(QPainter& painter) {
    const TimelineRailGeometry rail = railGeometry();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 70));
    painter.drawRoundedRect(rail.playheadShadowRect().adjusted(-3, -3, 3, 3), 6, 6);
    painter.setBrush(QColor(0, 0, 0, 72));
    painter.drawRoundedRect(rail.playheadRect().adjusted(-1, -1, 1, 2), 2, 2);
    painter.setBrush(QColor(245, 245, 245));
    painter.drawRoundedRect(rail.playheadRect(), 1.5, 1.5);
}

void TimelineRailView::wheelEvent(QWheelEvent* event) {
    // Pixel deltas from touchpads, angle deltas in eighths of a degree (a notch is 120) from wheels,
    // counted like a line of 10 px so a notch scrolls 30 px of strip.
    QPointF delta = event->pixelDelta();
    if (delta.isNull())
        delta = QPointF(event->angleDelta()) / 12.0;
    const double value = std::abs(delta.x()) >= std::abs(delta.y()) ? delta.x() : delta.y();
    if (onScrollDelta)
        onScrollDelta(value);
    event->accept();
}

void TimelineRailView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const std::optional<qsizetype> hit =
        railGeometry().segmentStartIndex(event->position(), m_floatIndex, m_frameCount, m_segments);
    if (hit) {
        m_lastDragLocation.reset();
        if (onSeekToIndex)
            onSeekToIndex(*hit);
        return;
    }
    m_lastDragLocation = event->position();
}

void TimelineRailView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_lastDragLocation)
        return;
    const double delta = event->position().x() - m_lastDragLocation->x();
    m_lastDragLocation = event->position();
    if (onDragDelta)
        onDragDelta(delta);
}

void TimelineRailView::mouseReleaseEvent(QMouseEvent*) {
    m_lastDragLocation.reset();
}

} // namespace pastframe
