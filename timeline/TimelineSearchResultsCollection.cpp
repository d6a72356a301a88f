#include "timeline/TimelineSearchResultsCollection.h"

#include "timeline/TimelineSearchResultTile.h"
#include "timeline/TimelineSearchResultsLayout.h"
#include "timeline/model/TimelineCaches.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QWindow>

namespace pastframe {

// The grid's content: lays the tiles out for its width, paints the visible ones and asks the
// tile pipeline for their crops.
class TimelineSearchResultsCanvas final : public QWidget {
public:
    TimelineSearchResultsCanvas(TimelineCaches& caches, QWidget* parent) : QWidget(parent), m_caches(caches) {
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }

    bool setResults(const QList<TimelineSearchResult>& results) {
        QList<TimelineSearchResult> unique;
        QList<TimelineSearchResultID> ids;
        QSet<TimelineSearchResultID> seen;
        for (const TimelineSearchResult& result : results) {
            const TimelineSearchResultID id = result.id();
            if (seen.contains(id))
                continue;
            seen.insert(id);
            unique.append(result);
            ids.append(id);
        }
        const bool idsChanged = ids != m_ids;
        m_results = unique;
        m_ids = ids;
        if (idsChanged)
            m_cameBackEmpty.clear(); // new tiles are shown: each is asked for its picture afresh
        relayout();
        return idsChanged;
    }
    void setQuery(const QString& query) {
        m_query = query;
        update();
    }
    void setFocusedID(const std::optional<TimelineSearchResultID>& id) {
        m_focusedID = id;
        update();
    }
    // The viewport's width: the canvas is laid out to fill it, never to scroll sideways.
    double layoutWidth() const { return parentWidget() ? parentWidget()->width() : width(); }
    void relayout() {
        const double width = layoutWidth();
        QList<bool> kinds;
        for (const TimelineSearchResult& result : m_results)
            kinds.append(result.audio() != nullptr);
        m_rects = TimelineSearchResultsLayout::itemRects(width, kinds);
        const int height = int(std::ceil(TimelineSearchResultsLayout::contentHeight(m_rects)));
        const int visible = parentWidget() ? parentWidget()->height() : 0;
        resize(int(width), std::max(height, visible)); // never smaller than the visible area
        update();
    }
    QRectF rectOf(const TimelineSearchResultID& id) const {
        const qsizetype index = m_ids.indexOf(id);
        return index < 0 ? QRectF() : m_rects.value(index);
    }
    qsizetype count() const { return m_results.size(); }
    qsizetype heldPictureCount() const { return m_lastImages.size(); }
    const QString& query() const { return m_query; }
    const std::optional<TimelineSearchResultID>& focusedID() const { return m_focusedID; }

    std::function<void(const TimelineSearchResult&)> onSelect;
    TimelineSearchTileImagePipeline::PictureLoader pictureLoader;

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        m_cameBackEmpty.clear();
    }
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        const double scale = devicePixelRatioF();
        const QRect visible = visibleRegion().boundingRect();
        QSet<QUuid> shownFrames;
        for (qsizetype i = 0; i < m_results.size(); ++i) {
            const QRectF rect = m_rects.value(i);
            if (const MemoryFrame* frame = m_results[i].frame(); frame && rect.intersects(visible))
                shownFrames.insert(frame->id);
            if (!rect.intersects(event->rect()))
                continue;
            const TimelineSearchResult& result = m_results[i];
            TimelineSearchPayloadCache::Payload payload;
            QImage image;
            if (const MemoryFrame* frame = result.frame()) {
                payload = m_caches.payloads->payload(*frame, m_query);
                image = tileImage(*frame, TimelineSearchResultTile::imageRect(rect).size(), scale, payload.focusRect);
            }
            const TimelineSearchResultTile::Look look{m_focusedID == result.id(), m_hovered == i};
            TimelineSearchResultTile::paint(painter, rect, result, m_query, look, image, payload, m_caches.visuals);
        }
        // What the grid remembers per tile is only for the tiles in view, so it stays small however
        // many searches a long run sees; a tile that comes back into view is asked for again.
        m_lastImages.removeIf([&](const auto& entry) { return !shownFrames.contains(entry.key()); });
        m_cameBackEmpty.removeIf([&](const QUuid& id) { return !shownFrames.contains(id); });
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        const qsizetype hovered = indexAt(event->position());
        if (hovered != m_hovered) {
            m_hovered = hovered;
            update();
        }
    }
    void leaveEvent(QEvent*) override {
        m_hovered = -1;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        const qsizetype index = indexAt(event->position());
        if (event->button() == Qt::LeftButton && index >= 0 && onSelect)
            onSelect(m_results[index]);
    }

private:
    qsizetype indexAt(QPointF point) const {
        for (qsizetype i = 0; i < m_rects.size(); ++i)
            if (m_rects[i].contains(point))
                return i;
        return -1;
    }

    // The crop for the tile's current size and focus; until it is rendered, the last crop of the
    // same frame (a resize keeps the old picture in view meanwhile). A crop the pipeline no longer
    // holds is asked for again; one that came back without a picture waits until its tile is shown
    // anew, so a frame with no stored picture does not keep the store busy.
    QImage tileImage(const MemoryFrame& frame, QSizeF size, double scale, const QRectF& focusRect) {
        if (size.isEmpty())
            return {};
        auto& pipeline = m_caches.tiles;
        const auto request = TimelineSearchResultTile::imageRequest(frame.id, size, scale, focusRect);
        QImage image = pipeline.cachedImage(request);
        if (!image.isNull()) {
            m_lastImages.insert(frame.id, image);
            return image;
        }
        if (!pipeline.isRendering(request) && !m_cameBackEmpty.contains(frame.id)) {
            pipeline.image(frame, request, pictureLoader)
                .then(this, [self = QPointer<TimelineSearchResultsCanvas>(this), id = frame.id](const QImage& tile) {
                    if (!self)
                        return;
                    if (tile.isNull())
                        self->m_cameBackEmpty.insert(id);
                    else
                        self->update();
                });
        }
        return m_lastImages.value(frame.id);
    }

    TimelineCaches& m_caches;
    QList<TimelineSearchResult> m_results;
    QList<TimelineSearchResultID> m_ids;
    QList<QRectF> m_rects;
    QString m_query;
    std::optional<TimelineSearchResultID> m_focusedID;
    qsizetype m_hovered = -1;
    QHash<QUuid, QImage> m_lastImages;
    QSet<QUuid> m_cameBackEmpty;
};

TimelineSearchResultsCollection::TimelineSearchResultsCollection(TimelineCaches& caches, QWidget* parent)
    : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_canvas = new TimelineSearchResultsCanvas(caches, viewport());
    m_canvas->onSelect = [this](const TimelineSearchResult& result) { emit resultSelected(result); };
    setWidget(m_canvas);
    m_canvas->setAutoFillBackground(false);
}

void TimelineSearchResultsCollection::showResults(const QList<TimelineSearchResult>& results, const QString& query,
                                                  const std::optional<TimelineSearchResultID>& focusedID) {
    const bool queryChanged = query != m_canvas->query();
    const std::optional<TimelineSearchResultID> oldFocus = m_canvas->focusedID();
    m_canvas->setQuery(query);
    m_canvas->setResults(results);
    m_canvas->setFocusedID(focusedID);
    if (queryChanged)
        scrollToTop();
    else if (focusedID && focusedID != oldFocus)
        scrollToCentre(*focusedID);
}

void TimelineSearchResultsCollection::setPictureLoader(TimelineSearchTileImagePipeline::PictureLoader loader) {
    m_canvas->pictureLoader = std::move(loader);
}

QRect TimelineSearchResultsCollection::tileRect(const TimelineSearchResultID& id) const {
    const QRectF rect = m_canvas->rectOf(id);
    if (rect.isEmpty())
        return {};
    return QRect(m_canvas->mapTo(this, rect.topLeft().toPoint()), rect.size().toSize());
}

qsizetype TimelineSearchResultsCollection::count() const {
    return m_canvas->count();
}

int TimelineSearchResultsCollection::columnCount() const {
    return TimelineSearchResultsLayout::columnCount(m_canvas->layoutWidth());
}

qsizetype TimelineSearchResultsCollection::heldPictureCount() const {
    return m_canvas->heldPictureCount();
}

void TimelineSearchResultsCollection::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    m_canvas->relayout();
}

void TimelineSearchResultsCollection::scrollToTop() {
    verticalScrollBar()->setValue(0);
}

void TimelineSearchResultsCollection::scrollToCentre(const TimelineSearchResultID& id) {
    const QRectF rect = m_canvas->rectOf(id);
    if (rect.isEmpty())
        return;
    verticalScrollBar()->setValue(int(rect.center().y() - viewport()->height() / 2.0));
}

} // namespace pastframe
