#include "app/launch/ProcessPrivacy.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace pastframe::ProcessPrivacy {

Outcome forbidCoreDumpsAndTracing() {
    Outcome outcome;
    // As password managers do: the kernel then writes no core file for the process, and its
    // memory (/proc/<pid>/mem, ptrace) is closed to the user's other processes.
    outcome.undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    const rlimit none{0, 0};
    outcome.noCoreLimit = ::setrlimit(RLIMIT_CORE, &none) == 0;
    return outcome;
}

} // namespace pastframe::ProcessPrivacy
