#pragma once

namespace pastframe::testing {

// Kills the process (SIGKILL) in the middle of the first VACUUM that any of its connections runs:
// at the fifth write into a write-ahead log once the statement has begun, so that the log holds
// part of the rewritten pages and no commit. Call before the first connection opens; for a probe
// process of its own, since it changes SQLite's default file layer for the whole process.
void armDeathInFirstVacuum();

} // namespace pastframe::testing
