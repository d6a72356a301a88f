#pragma once

#include "speech/TranscriptionModelManager.h"

#include <functional>
#include <optional>

namespace pastframe {

// The parts of the speech-model manager the model step reads and drives.
struct OnboardingModelAccess {
    std::function<std::optional<TranscriptionModelManager::ActiveDownload>()> activeDownload;
    std::function<bool(TranscriptionModel)> isModelDownloaded;
    std::function<void(TranscriptionModel)> startDownload;
    // Stops the running download (or forgets a failed one); may be empty where nothing can be stopped.
    std::function<void()> cancelDownload;

    // `manager` must outlive the access.
    static OnboardingModelAccess of(TranscriptionModelManager& manager) {
        return {[&manager] { return manager.activeDownload(); },
                [&manager](TranscriptionModel model) { return manager.isModelDownloaded(model); },
                [&manager](TranscriptionModel model) { manager.startDownload(model); },
                [&manager] { manager.cancelDownload(); }};
    }
};

} // namespace pastframe
