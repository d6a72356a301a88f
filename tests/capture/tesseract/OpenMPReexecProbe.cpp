// Starts, reports each start on stdout, runs the OpenMP guard and prints what the OpenMP runtime
// and the environment hold afterwards, with the arguments it ended up with.
#include "capture/tesseract/SingleThreadedOpenMP.h"

#include <omp.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    std::printf("start\n");
    std::fflush(stdout); // exec drops unflushed output
    pastframe::ensureSingleThreadedOpenMP(argc, argv);
    const char* limit = std::getenv("OMP_THREAD_LIMIT");
    std::printf("env=%s\n", limit ? limit : "(unset)");
    std::printf("guard=%s\n", std::getenv(pastframe::kOpenMPReexecGuardVariable) ? "set" : "unset");
    std::printf("threadLimit=%d\n", omp_get_thread_limit());
    // The name ps and top show.
    if (std::FILE* comm = std::fopen("/proc/self/comm", "r")) {
        char name[64] = {};
        if (std::fgets(name, sizeof name, comm))
            std::printf("comm=%s", name);
        std::fclose(comm);
    }
    for (int i = 0; i < argc; ++i)
        std::printf("arg=%s\n", argv[i]);
    return 0;
}
