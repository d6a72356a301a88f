#include "timeline/core/TimelineWheel.h"

#include "timeline/core/TimelineCoreView.h"
#include "timeline/core/TimelineRailGeometry.h"

#include <QInputDevice>
#include <QWheelEvent>
#include <cmath>

namespace pastframe {

namespace {

double dominant(QPointF delta) {
    return std::abs(delta.x()) >= std::abs(delta.y()) ? delta.x() : delta.y();
}

constexpr double kNotch = 120;

} // namespace

double timelineWheelScrollDelta(const QWheelEvent& event) {
    if (!event.pixelDelta().isNull())
        return dominant(event.pixelDelta());
    const double angle = dominant(QPointF(event.angleDelta()));
    const QInputDevice* device = event.device();
    if (device && device->type() == QInputDevice::DeviceType::TouchPad)
        return angle / 12.0;
    return angle / kNotch * kTimelineFrameStride / TimelineCoreView::kScrollScale;
}

} // namespace pastframe
