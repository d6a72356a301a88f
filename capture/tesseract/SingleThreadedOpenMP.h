#pragma once

namespace pastframe {

// Set while the program re-executes itself for OMP_THREAD_LIMIT; a start that finds it set but
// the limit still missing does not try again.
inline constexpr const char* kOpenMPReexecGuardVariable = "PASTFRAME_OPENMP_REEXEC";

// Debian builds Tesseract with OpenMP. Its LSTM loops ask for several threads each, which on a
// small machine made a dense 1080p frame take 16 s instead of 3 s. Only OMP_THREAD_LIMIT=1 in the
// environment helps, and the OpenMP runtime reads it once when it loads, before main() runs.
// So when the variable is missing this re-executes the running binary (its real path, so that ps
// and top still show its own name) with the same arguments and OMP_THREAD_LIMIT=1, once. A limit the user set is kept
// as it is.
//
// Call it first thing in main(), before any thread or Qt object exists. It returns only in the
// process that goes on running: the re-executed one, or this one when re-executing failed
// (logged; recognition is then merely slower).
void ensureSingleThreadedOpenMP(int argc, char** argv);

} // namespace pastframe
