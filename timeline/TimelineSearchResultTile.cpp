#include "timeline/TimelineSearchResultTile.h"

#include "timeline/model/TimelineAppIdentity.h"
#include "timeline/model/TimelineAppVisualCache.h"
#include "timeline/model/TimelineSearchHighlights.h"

#include <QApplication>
#include <QDateTime>
#include <QIcon>
#include <QLocale>
#include <QPainterPath>
#include <QPalette>
#include <QTextLayout>
#include <cmath>

namespace pastframe {

namespace {

constexpr double kCaptionHeight = 18;
constexpr double kIconSize = 16;

QFont tileFont(double pointSize, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return font;
}

QColor primaryText() {
    return QColor(255, 255, 255, 235);
}
QColor secondaryText() {
    return QColor(255, 255, 255, 150);
}

// Icon, name, then the time at the right edge: the caption of a frame and the header of a card.
void paintCaption(QPainter& painter, const QRectF& row, const QImage& icon, const QString& fallbackIconName,
                  const QString& name, Date capturedAt) {
    double x = row.left();
    const QRectF iconRect(x, row.center().y() - kIconSize / 2, kIconSize, kIconSize);
    if (!icon.isNull()) {
        painter.drawImage(iconRect, icon);
        x += kIconSize + 6;
    } else if (!fallbackIconName.isEmpty()) {
        QIcon::fromTheme(fallbackIconName).paint(&painter, iconRect.toAlignedRect());
        x += kIconSize + 6;
    }
    const QFont timeFont = tileFont(8.5, QFont::DemiBold);
    const QString time = timelineTileTime(capturedAt);
    const double timeWidth = QFontMetricsF(timeFont).horizontalAdvance(time);
    painter.setFont(timeFont);
    painter.setPen(secondaryText());
    painter.drawText(QRectF(row.right() - timeWidth, row.top(), timeWidth, row.height()), Qt::AlignVCenter, time);

    const QFont nameFont = tileFont(9, QFont::DemiBold);
    const double nameWidth = std::max(0.0, row.right() - timeWidth - 6 - x);
    painter.setFont(nameFont);
    painter.setPen(primaryText());
    painter.drawText(QRectF(x, row.top(), nameWidth, row.height()), Qt::AlignVCenter,
                     QFontMetricsF(nameFont).elidedText(name, Qt::ElideRight, nameWidth));
}

} // namespace

QString timelineAudioSourceLabel(const PersistedAudioChunk& chunk) {
    const QString source =
        chunk.source == AudioSource::system ? QStringLiteral("System Audio") : QStringLiteral("Microphone");
    if (chunk.context.appName && !chunk.context.appName->isEmpty())
        return *chunk.context.appName + QStringLiteral(" · ") + source;
    return source;
}

QString timelineTileTime(Date date) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(secondsSince1970(date) * 1000)));
    const QLocale locale;
    return locale.toString(local.date(), QStringLiteral("MMM d")) + QLatin1Char(' ') +
           locale.toString(local.time(), QLocale::ShortFormat);
}

QRectF TimelineSearchResultTile::imageRect(const QRectF& tileRect) {
    const double width = std::max(0.0, tileRect.width() - 2 * kPadding);
    return QRectF(tileRect.left() + kPadding, tileRect.top() + kPadding, width, width / 1.72);
}

TimelineSearchTileImagePipeline::Request TimelineSearchResultTile::imageRequest(const QUuid& frameID, QSizeF size,
                                                                                double scale, const QRectF& focusRect) {
    const double s = std::max(1.0, scale);
    auto thousandths = [](double value) { return int(std::round(value * 1000)); }; // halves away from zero
    TimelineSearchTileImagePipeline::Request request;
    request.frameID = frameID;
    request.pixelWidth = std::max(1, int(std::ceil(size.width() * s - 1e-9)));
    request.pixelHeight = std::max(1, int(std::ceil(size.height() * s - 1e-9)));
    request.focusX = thousandths(focusRect.x());
    request.focusY = thousandths(focusRect.y());
    request.focusWidth = thousandths(focusRect.width());
    request.focusHeight = thousandths(focusRect.height());
    return request;
}

std::unique_ptr<QTextLayout> TimelineSearchResultTile::transcriptLayout(const TimelineMarkedText& marked,
                                                                        const QFont& font, double width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // A card reads as running text: a line break in a transcript is a space there.
    QString text = marked.text;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));

    // Where the lines break when nothing is cut, and whether the text goes on past the last line.
    QList<int> lineLengths;
    bool goesOn = false;
    {
        QTextLayout measure(text, font);
        measure.setTextOption(option);
        measure.beginLayout();
        for (int lines = 0; lines <= kTranscriptLines; ++lines) {
            QTextLine line = measure.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            if (lines == kTranscriptLines)
                goesOn = !text.mid(line.textStart()).trimmed().isEmpty();
            else
                lineLengths.append(line.textLength());
        }
        measure.endLayout();
    }
    qsizetype shownLength = text.size();
    if (goesOn) {
        // The last line takes the rest of the text, cut to fit with an ellipsis.
        qsizetype lastStart = 0;
        for (qsizetype i = 0; i + 1 < lineLengths.size(); ++i)
            lastStart += lineLengths[i];
        const QString last = QFontMetricsF(font).elidedText(text.mid(lastStart), Qt::ElideRight, width);
        shownLength = lastStart;
        while (shownLength < text.size() && shownLength - lastStart < last.size() &&
               last[shownLength - lastStart] == text[shownLength])
            ++shownLength;
        text = text.left(lastStart) + last;
        lineLengths.last() = int(text.size() - lastStart);
    }

    QList<QTextLayout::FormatRange> formats;
    for (const TimelineTextMark& mark : marked.marks) {
        const qsizetype end = std::min(mark.start + mark.length, shownLength);
        if (mark.start >= end)
            continue;
        QTextLayout::FormatRange range;
        range.start = int(mark.start);
        range.length = int(end - mark.start);
        range.format.setBackground(timelineSearchMarkBackground());
        range.format.setForeground(primaryText());
        formats.append(range);
    }
    auto layout = std::make_unique<QTextLayout>(text, font);
    layout->setFormats(formats);
    layout->setTextOption(option);
    layout->beginLayout();
    double y = 0;
    // The breaks found above, kept exactly: a cut last line must not move the breaks before it.
    for (const int length : lineLengths) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setNumColumns(length);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    return layout;
}

void TimelineSearchResultTile::paint(QPainter& painter, const QRectF& tileRect, const TimelineSearchResult& result,
                                     const QString& query, Look look, const QImage& image,
                                     const TimelineSearchPayloadCache::Payload& payload,
                                     TimelineAppVisualCache& visuals) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Qt::transparent;
    if (look.isSelected) {
        fill = QApplication::palette().color(QPalette::Highlight);
        fill.setAlphaF(0.22);
    } else if (look.isHovering) {
        fill = QColor(255, 255, 255, int(0.08 * 255));
    }
    if (fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(tileRect, kCornerRadius, kCornerRadius);
    }
    const QRectF content = tileRect.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    if (const MemoryFrame* frame = result.frame()) {
        const QImage icon =
            frame->context.appBundleIdentifier ? visuals.icon(frame->context.appBundleIdentifier) : QImage();
        paintFrame(painter, content, *frame, image, payload, icon);
    } else {
        const PersistedAudioChunk& chunk = *result.audio();
        const QImage icon =
            chunk.context.appBundleIdentifier ? visuals.icon(chunk.context.appBundleIdentifier) : QImage();
        paintAudio(painter, content, chunk, query, icon);
    }
    painter.restore();
}

void TimelineSearchResultTile::paintFrame(QPainter& painter, const QRectF& content, const MemoryFrame& frame,
                                          const QImage& image, const TimelineSearchPayloadCache::Payload& payload,
                                          const QImage& icon) {
    const QRectF imageArea(content.topLeft(), QSizeF(content.width(), content.width() / 1.72));
    QPainterPath clip;
    clip.addRoundedRect(imageArea, kImageCornerRadius, kImageCornerRadius);
    painter.save();
    painter.setClipPath(clip);
    painter.fillRect(imageArea, QColor(0, 0, 0, int(0.28 * 255)));
    if (!image.isNull())
        painter.drawImage(imageArea, image);
    // The boxes follow the geometry the crop was rendered with: the whole image zoomed and moved.
    const QSizeF pixelSize = frame.pixelSize.isEmpty() ? QSizeF(image.size()) : frame.pixelSize;
    if (!pixelSize.isEmpty() && !payload.highlights.isEmpty()) {
        const TimelineTileRect drawn =
            TimelineSearchTileImagePipeline::focusedTileRect(pixelSize, payload.focusRect, imageArea.size());
        QColor yellow(255, 204, 0);
        QColor boxFill = yellow;
        boxFill.setAlphaF(0.44);
        QColor border = yellow;
        border.setAlphaF(0.92);
        painter.setPen(QPen(border, 1));
        painter.setBrush(boxFill);
        for (const TimelineSearchTextHighlight& highlight : payload.highlights) {
            const QRectF& r = highlight.normalizedRect;
            const QRectF box(imageArea.left() + drawn.x + r.left() * drawn.width,
                             imageArea.top() + drawn.y + (1 - (r.top() + r.height())) * drawn.height,
                             r.width() * drawn.width, r.height() * drawn.height);
            painter.drawRoundedRect(box, 2, 2);
        }
    }
    painter.restore();

    const QRectF caption(content.left(), imageArea.bottom() + 8, content.width(), kCaptionHeight);
    paintCaption(painter, caption, icon, QString(), timelineAppName(frame), frame.capturedAt);
}

void TimelineSearchResultTile::paintAudio(QPainter& painter, const QRectF& content, const PersistedAudioChunk& chunk,
                                          const QString& query, const QImage& icon) {
    const QString symbol = chunk.source == AudioSource::microphone ? QStringLiteral("audio-input-microphone")
                                                                   : QStringLiteral("audio-volume-high");
    paintCaption(painter, QRectF(content.topLeft(), QSizeF(content.width(), kCaptionHeight)), icon, symbol,
                 timelineAudioSourceLabel(chunk), chunk.capturedAt);

    TimelineMarkedText marked{chunk.transcript, {}};
    highlightTimelineSearchMatches(marked, query);
    const std::unique_ptr<QTextLayout> layout = transcriptLayout(marked, tileFont(9, QFont::Normal), content.width());
    const double top = content.top() + kCaptionHeight + 8;
    painter.save();
    painter.setClipRect(QRectF(content.left(), top, content.width(), content.bottom() - top));
    painter.setPen(secondaryText());
    layout->draw(&painter, QPointF(content.left(), top));
    painter.restore();
}

} // namespace pastframe
