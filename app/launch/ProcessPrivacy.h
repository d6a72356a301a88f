#pragma once

namespace pastframe {

// The program's memory holds recognised screen text, transcripts and the two storage keys: none of
// it may end up in a core file, or be read by another process of the same user through ptrace.
namespace ProcessPrivacy {

struct Outcome {
    bool undumpable = false;  // no core file, no ptrace by the user's other processes
    bool noCoreLimit = false; // the core size limit is 0 as well, for core handlers that ignore the flag
};

// Called once, early in main (after any re-exec: a new program image is dumpable again).
Outcome forbidCoreDumpsAndTracing();

} // namespace ProcessPrivacy
} // namespace pastframe
