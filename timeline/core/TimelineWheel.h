#pragma once

class QWheelEvent;

namespace pastframe {

// The scroll a wheel event asks of the strip, in points before the strip's scroll scale of 3
// (positive: towards older frames), from the event's dominant axis (ties go to the horizontal):
// - a mouse wheel (angle deltas from a device that is no touchpad): one notch of 120 is one frame,
//   a high-resolution wheel's part of a notch that part of a frame;
// - a touchpad or any device that reports pixels: its pixels, or a tenth of a notch's worth per
//   10 units of angle where it reports angles only, so a swipe keeps its fine steps.
double timelineWheelScrollDelta(const QWheelEvent& event);

} // namespace pastframe
