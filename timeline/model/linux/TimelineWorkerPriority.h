#pragma once

namespace pastframe {

// How much lower than the GUI thread the timeline's picture workers run. Decoding and fitting
// pictures for a scrub keeps several cores busy; at the same priority those workers take turns
// with the GUI thread, and a step of the scrub waits for its turn.
inline constexpr int kTimelineWorkerNiceness = 10;

// Raises the calling thread's nice value to kTimelineWorkerNiceness once; later calls on the same
// thread do nothing. Linux keeps a nice value per thread (QThread's priorities do not reach it
// under the normal scheduling policy). Meant for threads of a pool the timeline owns.
void lowerTimelineWorkerPriority();

} // namespace pastframe
