#include "app/EngineNotBuiltIn.h"

#include "engine/AppLogger.h"

namespace pastframe {

EngineNotBuiltIn::EngineNotBuiltIn(QObject* parent) : ShellEngine(parent) {
    qCWarning(AppLogger::appLifecycle, "This build has no recording engine; recording stays off");
}

bool EngineNotBuiltIn::startScreenCapture() {
    qCWarning(AppLogger::capture, "Screen recording refused: this build has no recording engine");
    return false;
}

bool EngineNotBuiltIn::startAudioCapture() {
    qCWarning(AppLogger::capture, "Audio recording refused: this build has no recording engine");
    return false;
}

} // namespace pastframe
