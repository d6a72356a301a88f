#include "capture/tesseract/SingleThreadedOpenMP.h"

#include "engine/AppLogger.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace pastframe {

namespace {
constexpr const char* kThreadLimitVariable = "OMP_THREAD_LIMIT";
}

void ensureSingleThreadedOpenMP(int argc, char** argv) {
    const bool reexecuted = std::getenv(kOpenMPReexecGuardVariable) != nullptr;
    // The guard has done its work; programs this one starts must not inherit it.
    unsetenv(kOpenMPReexecGuardVariable);
    if (std::getenv(kThreadLimitVariable) != nullptr)
        return;
    if (reexecuted) {
        qCWarning(AppLogger::performance(), "%s was lost while restarting; text recognition runs on every core",
                  kThreadLimitVariable);
        return;
    }

    std::vector<char*> arguments;
    static char fallbackName[] = "pastframe";
    arguments.push_back(argc > 0 && argv && argv[0] ? argv[0] : fallbackName);
    for (int i = 1; i < argc && argv; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);

    setenv(kThreadLimitVariable, "1", 1);
    setenv(kOpenMPReexecGuardVariable, "1", 1);
    execv("/proc/self/exe", arguments.data());

    const int error = errno;
    unsetenv(kThreadLimitVariable);
    unsetenv(kOpenMPReexecGuardVariable);
    qCWarning(AppLogger::performance(), "Could not restart with %s=1 (%s); text recognition runs on every core",
              kThreadLimitVariable, std::strerror(error));
}

} // namespace pastframe
