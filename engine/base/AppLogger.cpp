#include "engine/base/AppLogger.h"

namespace pastframe::AppLogger {

// QLoggingCategory keeps the name pointer, so each name is a static string.
#define PASTFRAME_LOGGER(function, category)                                                                           \
    const QLoggingCategory& function() {                                                                               \
        static const QLoggingCategory kCategory("com.tovermil.Pastframe." category);                                   \
        return kCategory;                                                                                              \
    }

PASTFRAME_LOGGER(updater, "updater")
PASTFRAME_LOGGER(capture, "capture")
PASTFRAME_LOGGER(storage, "storage")
PASTFRAME_LOGGER(permissions, "permissions")
PASTFRAME_LOGGER(notifications, "notifications")
PASTFRAME_LOGGER(privacy, "privacy")
PASTFRAME_LOGGER(authentication, "authentication")
PASTFRAME_LOGGER(appLifecycle, "app-lifecycle")
PASTFRAME_LOGGER(performance, "performance")

#undef PASTFRAME_LOGGER

} // namespace pastframe::AppLogger
