#include "timeline/core/TimelineRailView.h"

#include "timeline/core/TimelineSourceSymbol.h"
#include "timeline/core/TimelineStripFonts.h"
#include "timeline/core/TimelineWheel.h"
#include "timeline/model/TimelineAppVisualCache.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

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
    invalidateDrawing();
}

void TimelineRailView::refreshSegmentAppearance() {
    m_segmentIcons.clear();
    m_segmentSprites.clear();
    for (const TimelineAppSegment& segment : m_segments)
        m_segmentIcons.append(m_visuals.icon(segment.bundleIdentifier));
    invalidateDrawing();
}

void TimelineRailView::setTranscriptBars(const QList<TimelineTranscriptBar>& bars,
                                         const std::optional<QUuid>& focusedTranscriptID) {
    m_transcriptBars = bars;
    m_focusedTranscriptID = focusedTranscriptID;
    m_transcriptSprites = QList<TimelineSprite>(bars.size());
    for (TimelineTranscriptBar& bar : m_transcriptBars) {
        if (!bar.parts.isEmpty() || bar.transcript.isEmpty())
            continue;
        bar.labelWidth = labelWidth(bar.transcript); // made by hand, not by the merge
        bar.parts = {{0, bar.transcript.size(), 0}};
    }
    invalidateDrawing();
}

void TimelineRailView::setFocusedTranscriptID(const std::optional<QUuid>& focusedTranscriptID) {
    if (m_focusedTranscriptID == focusedTranscriptID)
        return;
    m_focusedTranscriptID = focusedTranscriptID;
    invalidateDrawing();
}

void TimelineRailView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_layer.paint(painter, *this, [this](QPainter& layer) { drawRail(layer); });
}

void TimelineRailView::drawRail(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF content = contentRect();
    if (!content.isEmpty()) {
        paintSegments(painter, content, rect());
        paintTranscriptBars(painter, content, rect());
    }
    paintPlayhead(painter);
}

void TimelineRailView::invalidateDrawing() {
    m_layer.invalidate();
    update();
}

QImage TimelineRailView::segmentSprite(qsizetype segmentIndex, Focus focus) {
    const TimelineAppSegment& segment = m_segments[segmentIndex];
    const double ratio = devicePixelRatioF();
    const QImage& image = m_segmentIcons.value(segmentIndex);
    // What the sprite is drawn from: segments of one application share it.
    std::array<QImage, 2>& pair = m_segmentSprites[std::pair(image.cacheKey(), segment.color.rgba())];
    QImage& sprite = pair[focus == Focus::focused ? 1 : 0];
    if (!sprite.isNull() && sprite.devicePixelRatio() == ratio)
        return sprite;
    const int side = int(std::ceil(2 * kSpriteHalfSide * ratio));
    sprite = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
    sprite.setDevicePixelRatio(ratio);
    sprite.fill(Qt::transparent);
    QPainter painter(&sprite);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Over is associative, so drawing the faded parts into the sprite and the sprite over the rail
    // gives what drawing the parts over the rail one by one would.
    painter.setOpacity(focus == Focus::focused ? 1.0 : 0.55);
    painter.translate(kSpriteHalfSide, kSpriteHalfSide);
    if (focus == Focus::focused)
        painter.scale(1.08, 1.08);
    const QRectF centred(-22, -22, 44, 44);
    // A soft shadow under the icon keeps it readable over any picture.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(centred.translated(0, 3).adjusted(2, 2, -2, -2));
    if (!image.isNull()) {
        const QSizeF fitted = QSizeF(image.size()).scaled(centred.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(QPointF(-fitted.width() / 2, -fitted.height() / 2), fitted), image);
    } else {
        painter.setBrush(segment.color);
        painter.drawEllipse(centred);
    }
    return sprite;
}

void TimelineRailView::paintSegments(QPainter& painter, const QRectF& content, const QRectF& visible) {
    const qsizetype count = m_segments.size();
    const double ratio = devicePixelRatioF();
    for (qsizetype i = 0; i < count; ++i) {
        const TimelineAppSegment& segment = m_segments[i];
        const QRectF bar = TimelineRailGeometry::segmentBarRect(segment).translated(content.topLeft());
        const QRectF icon = TimelineRailGeometry::segmentIconRect(segment).translated(content.topLeft());
        if (!bar.united(icon.adjusted(-8, -8, 8, 8)).intersects(visible))
            continue;
        const bool focused = segment.startIndex <= m_focusedIndex && m_focusedIndex <= segment.endIndex;
        const bool roundLeft = count < 2 || i == 0;
        const bool roundRight = count < 2 || i == count - 1;
        // Only the ends of the rail are rounded; a plain rectangle fills far faster than a path.
        if (roundLeft || roundRight || focused) {
            const QPainterPath path = partlyRoundedRect(bar, 4, roundLeft, roundRight);
            painter.fillPath(path, opaque(segment.color));
            if (focused) {
                painter.setPen(QPen(whiteAlpha(0.95), 1.25));
                painter.setBrush(Qt::NoBrush);
                painter.drawPath(path);
            }
        } else {
            painter.fillRect(bar, opaque(segment.color));
        }
        // Whole device pixels: the sprite is copied, not resampled.
        const QPointF corner = icon.center() - QPointF(kSpriteHalfSide, kSpriteHalfSide);
        painter.drawImage(QPointF(std::round(corner.x() * ratio) / ratio, std::round(corner.y() * ratio) / ratio),
                          segmentSprite(i, focused ? Focus::focused : Focus::unfocused));
    }
}

void TimelineRailView::paintTranscriptBars(QPainter& painter, const QRectF& content, const QRectF& visible) {
    const double ratio = devicePixelRatioF();
    // How far past the view a long bar is drawn, so its cut ends never show.
    const QRectF reach = visible.adjusted(-kLongBarMargin, 0, kLongBarMargin, 0);
    for (qsizetype i = 0; i < m_transcriptBars.size(); ++i) {
        const TimelineTranscriptBar& bar = m_transcriptBars[i];
        const QRectF rect = TimelineRailGeometry::transcriptBarRect(bar, bar.labelWidth).translated(content.topLeft());
        // Room for the outline and the shadow two pixels down.
        const QRectF bounds = rect.adjusted(-2, -2, 2, 4);
        if (!bounds.adjusted(-4, -4, 4, 4).intersects(visible)) {
            m_transcriptSprites[i].invalidate(); // only bars in view keep their picture
            continue;
        }
        const Focus focus =
            m_focusedTranscriptID && bar.ids.contains(*m_focusedTranscriptID) ? Focus::focused : Focus::unfocused;
        if (bounds.left() < reach.left() || bounds.right() > reach.right()) {
            // Longer than the view: only the part in reach is drawn, each time, with the chunks'
            // texts that fall in it.
            m_transcriptSprites[i].invalidate();
            painter.save();
            drawTranscriptBar(painter, bar, rect, focus, reach);
            painter.restore();
            continue;
        }
        m_transcriptSprites[i].paint(painter, bounds, ratio, int(focus),
                                     [&](QPainter& piece) { drawTranscriptBar(piece, bar, rect, focus, bounds); });
    }
}

void TimelineRailView::drawTranscriptBar(QPainter& painter, const TimelineTranscriptBar& bar, const QRectF& rect,
                                         Focus focus, const QRectF& reach) const {
    const bool focused = focus == Focus::focused;
    const QColor fill = bar.source == AudioSource::system ? QColor::fromRgbF(0.686, 0.322, 0.871, 0.84)
                                                          : QColor::fromRgbF(0.0, 0.478, 1.0, 0.84);
    // A cut end lies a corner's width beyond the reach, where it is not seen.
    const double cut = 16;
    const QRectF shape(QPointF(std::max(rect.left(), reach.left() - cut), rect.top()),
                       QPointF(std::min(rect.right(), reach.right() + cut), rect.bottom()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 50));
    painter.drawRoundedRect(shape.translated(0, 2), 13, 13);
    painter.setBrush(fill);
    painter.setPen(QPen(whiteAlpha(focused ? 0.95 : 0.62), focused ? 1.5 : 1.0));
    painter.drawRoundedRect(shape, 13, 13);

    const QRectF symbol = TimelineRailGeometry::transcriptIconRect().translated(rect.topLeft());
    if (symbol.intersects(reach)) {
        painter.setOpacity(0.92);
        painter.drawImage(symbol, bar.source == AudioSource::microphone ? m_microphoneSymbol : m_systemSymbol);
        painter.setOpacity(1.0);
    }
    const QRectF textArea =
        TimelineRailGeometry::transcriptTextRect(rect.width()).adjusted(0, -2, 0, 2).translated(rect.topLeft());
    const QRectF shown = textArea.intersected(QRectF(reach.left(), textArea.top(), reach.width(), textArea.height()));
    if (shown.isEmpty() || bar.parts.isEmpty())
        return;
    painter.setClipRect(shown, Qt::IntersectClip);
    painter.setPen(Qt::white);
    painter.setFont(timelineTranscriptFont());
    // The parts lie in order along the label; the first one drawn is the last that starts before
    // the shown area.
    const double from = shown.left() - textArea.left();
    const double to = shown.right() - textArea.left();
    auto part = std::upper_bound(bar.parts.cbegin(), bar.parts.cend(), from,
                                 [](double x, const TimelineTranscriptLabelPart& p) { return x < p.x; });
    if (part != bar.parts.cbegin())
        --part;
    for (; part != bar.parts.cend() && part->x <= to; ++part) {
        const QRectF line(textArea.left() + part->x, textArea.top(), textArea.width(), textArea.height());
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                         QStringView(bar.transcript).mid(part->textStart, part->textLength).toString());
    }
}

void TimelineRailView::paintPlayhead(QPainter& painter) {
    const TimelineRailGeometry rail = railGeometry();
    const QRectF bounds =
        rail.playheadShadowRect().adjusted(-4, -4, 4, 4).united(rail.playheadRect().adjusted(-2, -2, 2, 3));
    m_playheadSprite.paint(painter, bounds, devicePixelRatioF(), 0, [&rail](QPainter& piece) {
        piece.setPen(Qt::NoPen);
        piece.setBrush(QColor(0, 0, 0, 70));
        piece.drawRoundedRect(rail.playheadShadowRect().adjusted(-3, -3, 3, 3), 6, 6);
        piece.setBrush(QColor(0, 0, 0, 72));
        piece.drawRoundedRect(rail.playheadRect().adjusted(-1, -1, 1, 2), 2, 2);
        piece.setBrush(QColor(245, 245, 245));
        piece.drawRoundedRect(rail.playheadRect(), 1.5, 1.5);
    });
}

void TimelineRailView::wheelEvent(QWheelEvent* event) {
    if (onScrollDelta)
        onScrollDelta(timelineWheelScrollDelta(*event));
    event->accept();
}

void TimelineRailView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF at = event->position();
    const std::optional<qsizetype> hit = railGeometry().segmentStartIndex(at, m_floatIndex, m_frameCount, m_segments);
    if (hit) {
        m_lastDragLocation.reset();
        m_click.reset();
        if (onSeekToIndex)
            onSeekToIndex(*hit);
        return;
    }
    // Either a drag or, when the pointer comes back up where it went down, a click on a frame.
    m_lastDragLocation = at;
    m_click = PendingClick{at, railGeometry().frameIndexAt(at, m_floatIndex, m_frameCount)};
}

void TimelineRailView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_lastDragLocation)
        return;
    if (m_click && !isClickDistance(event->position() - m_click->pressedAt))
        m_click.reset();
    const double delta = event->position().x() - m_lastDragLocation->x();
    m_lastDragLocation = event->position();
    if (onDragDelta)
        onDragDelta(delta);
}

void TimelineRailView::mouseReleaseEvent(QMouseEvent* event) {
    m_lastDragLocation.reset();
    const std::optional<PendingClick> click = std::exchange(m_click, std::nullopt);
    if (event->button() != Qt::LeftButton || !click || !click->frame ||
        !isClickDistance(event->position() - click->pressedAt))
        return;
    // The strip followed the pointer's small moves, so the frame pressed is still under it.
    if (onSeekToIndex)
        onSeekToIndex(*click->frame);
}

bool TimelineRailView::isClickDistance(QPointF moved) {
    return moved.manhattanLength() < QApplication::startDragDistance();
}

} // namespace pastframe
