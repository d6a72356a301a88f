#include "engine/ScreenshotSieve.h"

#include "engine/base/AppLogger.h"

#include <utility>

namespace pastframe {

namespace {

// Two ticks (4 s): a window raised a moment ago has drawn itself by then, even on a busy machine.
constexpr int kUndrawnFrontDropsAtMost = 2;

} // namespace

ScreenshotSieve::ScreenshotSieve(HistoryEpoch epoch, const OstrelSettings& settings,
                                 std::shared_ptr<const FrameChangeComparing> comparison,
                                 std::function<bool(const QUuid& frameID)> isStillNewest)
    : m_epoch(std::move(epoch)), m_settings(settings), m_comparison(std::move(comparison)),
      m_isStillNewest(std::move(isStillNewest)) {}

void ScreenshotSieve::lookCloser(const FrameChangeComparing& comparison,
                                 std::shared_ptr<const TileLuminanceGrid> reference, const QImage& image,
                                 Evidence& evidence) {
    evidence.detail = std::make_shared<const TileLuminanceGrid>(comparison.describe(image));
    if (!reference)
        return;
    evidence.showsNewContent = comparison.showsNewContent(*reference, *evidence.detail);
    evidence.comparedWith = std::move(reference);
}

ScreenshotSieve::Verdict ScreenshotSieve::judge(const Evidence& screenshot) {
    if (screenshot.takenAcrossSwitch) {
        // Neither window's context is the picture's. The window now in front has not been judged
        // for privacy yet: the next tick reads and judges it before its screenshot.
        qCDebug(AppLogger::capture()) << "Screenshot taken while another window came to the front: dropped";
        return Verdict::takenAcrossSwitch;
    }
    // The picture shows another window under the name of the one in front.
    if (screenshot.frontWindowNotYetDrawn && m_undrawnFrontDrops < kUndrawnFrontDropsAtMost) {
        ++m_undrawnFrontDrops;
        qCDebug(AppLogger::capture()) << "Screenshot taken before the window in front drew itself: dropped";
        return Verdict::frontWindowNotYetDrawn;
    }
    m_undrawnFrontDrops = 0;
    if (!m_epoch.isCurrent(screenshot.epoch)) {
        // Taken before the user confirmed deleting the history: neither kept nor compared with.
        qCDebug(AppLogger::capture()) << "Screenshot taken before the history was deleted: dropped";
        return Verdict::ofDeletedHistory;
    }
    return isNearDuplicate(screenshot) ? Verdict::nearDuplicate : Verdict::kept;
}

bool ScreenshotSieve::isNearDuplicate(const Evidence& screenshot) const {
    const int tolerance = int(m_settings.duplicateTolerance());
    // Without a finer look, the signature decides against the last frame stored.
    if (!m_comparison)
        return m_storedSignature && screenshot.signature.distance(*m_storedSignature) <= tolerance;
    // Measured against the last kept frame, not the previous screenshot: slow drift adds up until
    // a frame is kept. A near-duplicate signature is only the first look: the whole screen in 64
    // cells cannot see a new line of text in a small window, or a page scrolled by a paragraph; the
    // finer comparison can. With no kept frame to compare with (a start over stored history, the
    // kept frame removed), or one replaced while the screenshot was taken, the frame is kept.
    const std::shared_ptr<const TileLuminanceGrid> grid = reference();
    if (!grid || screenshot.comparedWith != grid)
        return false;
    if (screenshot.signature.distance(m_lastKept->signature) > tolerance)
        return false;
    if (screenshot.showsNewContent)
        qCDebug(AppLogger::capture()) << "Near-duplicate signature kept: the frame shows new content";
    return !screenshot.showsNewContent;
}

std::shared_ptr<const TileLuminanceGrid> ScreenshotSieve::reference() const {
    if (!m_lastKept || !m_lastKept->grid || !m_isStillNewest(m_lastKept->frameID))
        return nullptr;
    return m_lastKept->grid;
}

void ScreenshotSieve::kept(const QUuid& frameID, const Evidence& screenshot) {
    m_lastKept = Reference{frameID, screenshot.signature, screenshot.detail};
}

void ScreenshotSieve::forgetHistory() {
    m_lastKept.reset();
    m_storedSignature.reset();
}

} // namespace pastframe
