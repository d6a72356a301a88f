#include "timeline/model/linux/TimelineWorkerPriority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace pastframe {

void lowerTimelineWorkerPriority() {
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    // Best effort: a thread that cannot change its nice value decodes at the normal one.
    setpriority(PRIO_PROCESS, id_t(gettid()), kTimelineWorkerNiceness);
}

} // namespace pastframe
