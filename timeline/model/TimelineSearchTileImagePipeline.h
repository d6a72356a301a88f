#pragma once

#include "engine/MemoryFrame.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPromise>
#include <QRectF>
#include <QSizeF>
#include <QThreadPool>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace pastframe {

// Where the whole frame image lands on a tile's canvas: its drawn size and its top-left corner,
// in canvas coordinates with y growing downwards (x and y are 0 or negative).
struct TimelineTileRect {
    double width = 0;
    double height = 0;
    double x = 0;
    double y = 0;
};

// Zoomed crops of frames for the search result tiles, centred on the matched line. Renders on a
// pool of its own, keeps finished tiles by request (at most 180 tiles and 96 MiB of pixels, least
// recently used out first) and lets concurrent requests for the same crop share one render.
// Lives on the GUI thread.
class TimelineSearchTileImagePipeline final : public QObject {
    Q_OBJECT
public:
    // One crop: the frame, the tile's size in device pixels and the focus rectangle in
    // thousandths of the image (origin at the lower left). Focus rectangles equal in thousandths
    // share a tile.
    struct Request {
        QUuid frameID;
        int pixelWidth = 0;
        int pixelHeight = 0;
        int focusX = 0;
        int focusY = 0;
        int focusWidth = 0;
        int focusHeight = 0;

        QRectF focusRect() const {
            return QRectF(focusX / 1000.0, focusY / 1000.0, focusWidth / 1000.0, focusHeight / 1000.0);
        }
        friend bool operator==(const Request&, const Request&) = default;
        friend size_t qHash(const Request& r, size_t seed = 0) {
            return qHashMulti(seed, r.frameID, r.pixelWidth, r.pixelHeight, r.focusX, r.focusY, r.focusWidth,
                              r.focusHeight);
        }
    };

    static constexpr qsizetype kCountLimit = 180;
    static constexpr qint64 kCostLimit = 100'663'296;

    // Draws one tile; renderFocusedTile of the frame's picture unless a test puts its own.
    using Renderer = std::function<QImage(const MemoryFrame& frame, const QRectF& focusRect, QSizeF tileSize)>;
    // Reads the stored picture of a frame (JPEG bytes, empty when the store keeps none) and calls
    // `done` on the GUI thread.
    using PictureLoader = std::function<void(const QUuid& frameID, std::function<void(QByteArray jpeg)> done)>;

    explicit TimelineSearchTileImagePipeline(QObject* parent = nullptr);
    TimelineSearchTileImagePipeline(Renderer renderer, QObject* parent = nullptr);
    // Waits for renders still running; their results are dropped.
    ~TimelineSearchTileImagePipeline() override;

    // The tile for a request: from the cache, from the render already running for it, or from a
    // new render. GUI thread only. The future ends with the tile (null when the frame has no
    // picture; that is not kept, so the next call renders again) after the cache holds it, or with
    // the exception a render threw (also not kept: the next call renders again). The future is
    // shared by every caller of the request: drop a result you no longer want instead of
    // cancelling it.
    //
    // With a loader the render draws the stored picture, read first: frames loaded from the
    // history carry none in memory, and those recorded in this run only a small preview, too
    // coarse for a zoomed crop. The frame's own picture stands in when the store has none.
    QFuture<QImage> image(const MemoryFrame& frame, const Request& request, const PictureLoader& loader = {});
    // The finished tile of a request without starting anything; a null image on a miss.
    QImage cachedImage(const Request& request);
    bool isRendering(const Request& request) const {
        const auto found = m_tasks.constFind(request);
        return found != m_tasks.constEnd() && !found->isFinished();
    }

    // Draws the crop into a canvas of exactly the tile's size (rounded, at least 1 x 1). The
    // geometry takes the frame's pixel size when positive, else the picture's own. Null when
    // there is no picture; the whole picture when no canvas could be made.
    static QImage renderFocusedTile(const QImage& image, QSizeF imagePixelSize, const QRectF& focusRect,
                                    double pixelWidth, double pixelHeight);
    // The whole image filling the canvas, zoomed onto the focus rectangle and shifted so the
    // focus centre sits at the canvas centre as far as the image still covers the canvas.
    static TimelineTileRect focusedTileRect(QSizeF imageSize, const QRectF& focusRect, QSizeF canvasSize);
    // The zoom focusedTileRect applies: small lines zoom more, between 2.2 and 6.
    static double tileZoom(const QRectF& focusRect);

    qsizetype cachedCount() const;
    qint64 cachedCost() const;

private:
    void store(const Request& request, const QImage& image);
    void render(const MemoryFrame& frame, const Request& request, std::shared_ptr<QPromise<QImage>> promise);

    const Renderer m_renderer;
    QHash<Request, QFuture<QImage>> m_tasks;
    mutable QMutex m_cacheLock;
    QHash<Request, QImage> m_cache;
    QList<Request> m_recency; // least recently used first
    qint64 m_cost = 0;
    QThreadPool m_pool;
};

} // namespace pastframe
