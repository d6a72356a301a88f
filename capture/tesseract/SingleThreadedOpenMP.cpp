#include "capture/tesseract/SingleThreadedOpenMP.h"

#include "engine/base/AppLogger.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace pastframe {

namespace {
constexpr const char* kThreadLimitVariable = "OMP_THREAD_LIMIT";
constexpr const char* kSelfLink = "/proc/self/exe";

// The kernel names a process after the file it executes, so going through /proc/self/exe would
// show the program as "exe" in ps and top. The link's target is the real binary; a binary replaced
// or removed since it started reads as "<path> (deleted)" and only the link itself still reaches it.
std::string executablePath() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(kSelfLink, buffer, sizeof buffer - 1);
    if (length <= 0)
        return kSelfLink;
    std::string path(buffer, size_t(length));
    if (::access(path.c_str(), X_OK) != 0)
        return kSelfLink;
    return path;
}
} // namespace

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
    const std::string path = executablePath();
    execv(path.c_str(), arguments.data());

    const int error = errno;
    unsetenv(kThreadLimitVariable);
    unsetenv(kOpenMPReexecGuardVariable);
    qCWarning(AppLogger::performance(), "Could not restart with %s=1 (%s); text recognition runs on every core",
              kThreadLimitVariable, std::strerror(error));
}

} // namespace pastframe
