#pragma once

#include "speech/SpeechEngine.h"

namespace pastframe {

// The transcriber's speech engine over our own Whisper inference (ggml model files).
class WhisperSpeechEngine final : public SpeechEngine {
public:
    // `threads` 0 uses the machine's cores, at most 4.
    explicit WhisperSpeechEngine(int threads = 0) : m_threads(threads) {}

    std::shared_ptr<LoadedSpeechModel> load(const QString& modelFilePath, std::stop_token stop) override;

private:
    int m_threads;
};

} // namespace pastframe
