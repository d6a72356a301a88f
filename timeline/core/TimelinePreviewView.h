#pragma once

#include "engine/MemoryFrame.h"
#include "timeline/core/TimelineLiveText.h"
#include "timeline/core/TimelineStripServices.h"

#include <QImage>
#include <QThreadPool>
#include <QWidget>
#include <memory>
#include <optional>

namespace pastframe {

class TimelineLiveTextOverlay;

// The large picture of the strip: the focused frame covering the view, yellow boxes over the text
// matching the search, and the frame's recognised lines as selectable text once it has been shown
// for half a second. The published small picture shows at once (from the image cache, else decoded
// on a pool of its own); the full stored picture replaces it when it arrives. Nothing is decoded
// on the GUI thread.
class TimelinePreviewView final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLiveTextDelay{500};

    explicit TimelinePreviewView(TimelineStripServices services, QWidget* parent = nullptr);
    ~TimelinePreviewView() override;

    void showFrame(const MemoryFrame& frame);
    // Trimmed; an empty query counts as none.
    void setHighlightQuery(const std::optional<QString>& query);

    std::optional<QUuid> currentFrameID() const { return m_currentFrameID; }
    const std::optional<QString>& highlightQuery() const { return m_highlightQuery; }
    // The picture on screen: the full one once it has arrived, else the small one (maybe null).
    QImage displayedImage() const { return m_fullImage.isNull() ? m_image : m_fullImage; }
    bool showsFullImage() const { return !m_fullImage.isNull(); }
    // Whether the previous frame's picture stands in while the focused frame's own one loads.
    bool showsStandIn() const { return displayedImage().isNull() && !m_staleImage.isNull(); }
    QRectF imageRect() const;
    // The highlight boxes in view coordinates, as drawn.
    const QList<QRectF>& highlightRects() const { return m_highlightRects; }
    TimelineLiveTextOverlay& liveTextOverlay() { return *m_overlay; }
    bool isLiveTextPending() const;
    const TimelineLiveTextAnalysisCache& liveTextCache() const { return m_analysisCache; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void updateSearchHighlights();
    void layoutOverlay();
    void requestDecode(const MemoryFrame& frame);
    void finishDecode(const QUuid& frameID, const QImage& image);
    void requestFullImage(const QUuid& frameID);
    void finishFullImage(const QUuid& frameID, const QImage& image);
    void applyLiveText(const QUuid& frameID);

    TimelineStripServices m_services;
    TimelineLiveTextOverlay* m_overlay = nullptr;

    std::optional<QUuid> m_currentFrameID;
    std::optional<MemoryFrame> m_currentFrame;
    std::optional<QString> m_highlightQuery;
    QImage m_image;
    QImage m_fullImage;
    // The last frame's picture, kept on screen until the focused frame's own picture arrives, so a
    // scrub through pictures still loading never flashes black.
    QImage m_staleImage;
    QRectF m_staleImageRect;
    QList<QRectF> m_highlightRects;

    ScheduledCallHandle m_liveTextTask;
    TimelineLiveTextAnalysisCache m_analysisCache;

    // One decode and one full-picture load at a time; while one runs, only the newest wish waits.
    bool m_decoding = false;
    std::optional<MemoryFrame> m_waitingDecode;
    bool m_loadingFull = false;
    std::optional<QUuid> m_waitingFull;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    // Last, so running decodes finish before the state they answer to goes.
    QThreadPool m_pool;
};

} // namespace pastframe
