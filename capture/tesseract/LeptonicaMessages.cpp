#include "capture/tesseract/LeptonicaMessages.h"

#include "engine/base/AppLogger.h"

#include <QString>

#include <leptonica/allheaders.h>

#include <mutex>

namespace pastframe {

namespace {

void toDebugLog(const char* message) {
    qCDebug(AppLogger::capture(), "Leptonica: %s", qUtf8Printable(QString::fromUtf8(message).trimmed()));
}

} // namespace

void routeLeptonicaMessagesToDebugLog() {
    // Leptonica keeps one handler for the whole process.
    static std::once_flag routed;
    std::call_once(routed, [] { leptSetStderrHandler(&toDebugLog); });
}

} // namespace pastframe
