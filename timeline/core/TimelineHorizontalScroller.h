#pragma once

#include "timeline/core/TimelineStripServices.h"
#include "timeline/model/TimelineStripInput.h"

#include <QByteArray>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <limits>
#include <optional>

namespace pastframe {

class TimelineCoreView;

// Reads the full stored picture of a frame off the GUI thread and answers on the GUI thread
// (empty bytes when there is none).
using TimelineFullImageLoader = std::function<void(const QUuid& frameID, std::function<void(QByteArray jpeg)> done)>;

// The one-shot signals a strip has applied, told apart by token and id.
struct TimelineAppliedSignals {
    qint64 resetToken = std::numeric_limits<qint64>::min();
    std::optional<QUuid> seekRequestID;
    std::optional<QUuid> relativeSeekRequestID;
};

// Embeds the timeline strip in the timeline window. Every apply() pushes the data into the core
// view and applies each one-shot signal (reset token, seek, relative seek) exactly once, however
// often the window updates. Nothing flows back to the window.
class TimelineHorizontalScroller final : public QWidget {
    Q_OBJECT
public:
    // A strip over the given services, with what the strip this one replaces had applied:
    // requests it applied stay applied, any other request in `input` moves the new strip at once.
    // Without `previous`, every request in `input` counts as applied.
    TimelineHorizontalScroller(const TimelineStripInput& input, TimelineStripServices services,
                               std::optional<TimelineAppliedSignals> previous, QWidget* parent = nullptr);
    ~TimelineHorizontalScroller() override;

    void apply(const TimelineStripInput& input);

    TimelineCoreView& coreView();
    // What has been applied so far; hand it to the strip that replaces this one.
    const TimelineAppliedSignals& appliedSignals() const { return m_applied; }

private:
    void applySignals(const TimelineStripInput& input);

    TimelineCoreView* m_coreView = nullptr;
    TimelineAppliedSignals m_applied;
};

} // namespace pastframe
