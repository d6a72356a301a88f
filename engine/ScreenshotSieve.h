#pragma once

#include "engine/FrameChangeComparing.h"
#include "engine/FrameSignature.h"
#include "engine/HistoryEpoch.h"
#include "engine/OstrelSettings.h"
#include "engine/TileLuminanceGrid.h"

#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace pastframe {

// Decides whether a screenshot is dropped or kept, and holds what that is measured against.
//
// A screenshot is dropped when it may show another window than the one whose context it carries:
// taken while another window came to the front, or before the window in front drew itself over
// what the window there before left (for two ticks in a row at most, so that a window that never
// draws over it is recorded all the same). It is dropped when it belongs to a history deleted since
// the tick began, and when it is a near-duplicate of the last kept frame (with the finer look) or of
// the last stored frame (by the signature alone).
class ScreenshotSieve {
public:
    enum class Verdict { kept, takenAcrossSwitch, frontWindowNotYetDrawn, ofDeletedHistory, nearDuplicate };

    // What a screenshot gives for its verdict, and for becoming the reference once kept.
    struct Evidence {
        // The history current when its tick began.
        HistoryEpoch::Number epoch = 0;
        // None of the context read before it still held once it was taken.
        bool takenAcrossSwitch = false;
        bool frontWindowNotYetDrawn = false;
        FrameSignature signature;
        // The finer look: the screenshot's tile grid, the kept frame's grid it was compared with
        // (none when there was no reference) and the verdict of that look.
        std::shared_ptr<const TileLuminanceGrid> detail;
        std::shared_ptr<const TileLuminanceGrid> comparedWith;
        bool showsNewContent = false;
    };

    // The finer look at `image`, on the capture worker, with the reference read when its tick
    // began. Every screenshot needs its grid: a near-duplicate to be compared, a kept one to become
    // the next reference.
    static void lookCloser(const FrameChangeComparing& comparison, std::shared_ptr<const TileLuminanceGrid> reference,
                           const QImage& image, Evidence& evidence);

    // `comparison`: the finer look, or none. `isStillNewest`: whether the kept frame of that id is
    // still the newest one (being read, waiting to be, or the newest published); once it is not,
    // nothing is measured against it.
    ScreenshotSieve(HistoryEpoch epoch, const OstrelSettings& settings,
                    std::shared_ptr<const FrameChangeComparing> comparison,
                    std::function<bool(const QUuid& frameID)> isStillNewest);

    Verdict judge(const Evidence& screenshot);

    // The grid the finer look compares the next screenshot with; none when it is kept whatever
    // it shows.
    std::shared_ptr<const TileLuminanceGrid> reference() const;

    // A screenshot was kept as the frame `frameID`: the next ones are measured against it.
    void kept(const QUuid& frameID, const Evidence& screenshot);

    // The signature of the last frame stored. Without the finer look it is what screenshots are
    // measured against.
    std::optional<FrameSignature> storedSignature() const { return m_storedSignature; }
    void setStoredSignature(std::optional<FrameSignature> signature) { m_storedSignature = signature; }

    // The history was deleted: no frame kept or stored before is measured against any more.
    void forgetHistory();

private:
    bool isNearDuplicate(const Evidence& screenshot) const;

    HistoryEpoch m_epoch;
    const OstrelSettings& m_settings;
    std::shared_ptr<const FrameChangeComparing> m_comparison;
    std::function<bool(const QUuid&)> m_isStillNewest;

    // Screenshots dropped in a row because the window in front had not drawn itself yet.
    int m_undrawnFrontDrops = 0;
    std::optional<FrameSignature> m_storedSignature;
    // The signature and tile grid of the frame last kept. History loaded at start, retention and
    // clearing leave none: the next screenshot is then kept, never judged by the signature alone,
    // and becomes the reference.
    struct Reference {
        QUuid frameID;
        FrameSignature signature;
        std::shared_ptr<const TileLuminanceGrid> grid;
    };
    std::optional<Reference> m_lastKept;
};

} // namespace pastframe
