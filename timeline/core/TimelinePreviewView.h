#pragma once

#include "engine/MemoryFrame.h"
#include "timeline/core/TimelineFittedPictureCache.h"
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
// for half a second and its own picture is on screen. The published small picture shows at once
// (from the image cache, else decoded on a pool of its own); the full stored picture replaces it
// when it arrives. Pictures are decoded and fitted to the view's pixels on that pool, so the GUI
// thread only copies them to the screen; only when nothing at all is on screen (the strip's first
// picture) is the first picture fitted on the GUI thread. While the focused frame's picture loads,
// the last frame's stands in; a frame with no picture at all shows an empty (black) layer.
class TimelinePreviewView final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLiveTextDelay{500};
    // At most one new picture per display frame: one that arrives sooner after the last swap waits
    // for the frame's end, when only the best picture of the focused frame is drawn.
    static constexpr std::chrono::milliseconds kPictureSwapInterval{16};

    explicit TimelinePreviewView(TimelineStripServices services, QWidget* parent = nullptr);
    ~TimelinePreviewView() override;

    void showFrame(const MemoryFrame& frame);
    // Trimmed; an empty query counts as none.
    void setHighlightQuery(const std::optional<QString>& query);

    std::optional<QUuid> currentFrameID() const { return m_currentFrameID; }
    const std::optional<QString>& highlightQuery() const { return m_highlightQuery; }
    // The focused frame's picture on screen, as decoded: the full one once it has arrived, else the
    // small one; null while none of its own shows.
    QImage displayedImage() const { return showsOwnPicture() ? m_shown.source : QImage(); }
    bool showsFullImage() const { return showsOwnPicture() && m_shown.kind == TimelinePictureKind::stored; }
    // Whether a picture of the focused frame waits for the display frame's end.
    bool hasPendingPicture() const { return m_pendingPicture.has_value(); }
    // Whether the previous frame's picture stands in while the focused frame's own one loads.
    bool showsStandIn() const { return !m_shown.fitted.isNull() && !showsOwnPicture(); }
    // What paintEvent copies to the screen: the shown picture fitted to the view's pixels.
    QImage fittedImage() const { return m_shown.fitted; }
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
    // A small picture to decode (when source is null) or a picture to fit, on the pool.
    struct PictureJob {
        MemoryFrame frame;
        TimelinePictureKind kind = TimelinePictureKind::published;
        QImage source;
    };

    bool showsOwnPicture() const { return !m_shown.fitted.isNull() && m_shown.frameID == m_currentFrameID; }
    TimelinePictureTarget pictureTarget() const;
    void updateSearchHighlights();
    void layoutOverlay();
    void scheduleLiveText(const MemoryFrame& frame);
    // Fits the frame's small picture on this thread and shows it.
    void showAtOnce(const MemoryFrame& frame, QImage small);
    // Clears the last frame's picture when no picture of the focused frame is on its way.
    void showEmptyLayerUnlessAPictureComes();
    void requestPicture(PictureJob job);
    void finishPicture(const TimelineShownPicture& picture);
    void requestFullImage(const QUuid& frameID);
    void finishFullImage(const QUuid& frameID, const TimelineShownPicture& picture);
    // Puts a fitted picture of the focused frame on screen, at once or at the display frame's end,
    // unless a better one is there already; one fitted for another view size is fitted again.
    void acceptPicture(const TimelineShownPicture& picture);
    void swapIn(const TimelineShownPicture& picture);
    void swapInPendingPicture();
    // The stored picture shows or waits to.
    bool hasStoredPicture() const;
    void applyLiveText(const QUuid& frameID);

    TimelineStripServices m_services;
    TimelineLiveTextOverlay* m_overlay = nullptr;

    std::optional<QUuid> m_currentFrameID;
    std::optional<MemoryFrame> m_currentFrame;
    std::optional<QString> m_highlightQuery;
    // The picture on screen. It may be the last frame's, kept until the focused frame's own picture
    // arrives, so a scrub through pictures still loading never flashes black.
    TimelineShownPicture m_shown;
    std::optional<TimelineShownPicture> m_pendingPicture;
    std::optional<Date> m_lastSwap;
    ScheduledCallHandle m_swapTask;
    TimelineFittedPictureCache m_fittedPictures;
    QList<QRectF> m_highlightRects;

    ScheduledCallHandle m_liveTextTask;
    // The frame whose lines wait for its own picture to show.
    std::optional<QUuid> m_liveTextDue;
    TimelineLiveTextAnalysisCache m_analysisCache;

    // One small-picture job and one full-picture load at a time; while one runs, only the newest
    // wish waits.
    bool m_pictureJobRunning = false;
    QUuid m_runningPictureFrame;
    std::optional<PictureJob> m_waitingPicture;
    bool m_loadingFull = false;
    QUuid m_loadingFullFrame;
    std::optional<QUuid> m_waitingFull;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    // Last, so running decodes finish before the state they answer to goes.
    QThreadPool m_pool;
};

} // namespace pastframe
