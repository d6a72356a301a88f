#pragma once

#include "engine/AudioChunkPayload.h"

#include <QString>
#include <optional>

namespace pastframe {

// Speech to text for one chunk. Blocks; never throws.
class AudioTranscribing {
public:
    virtual ~AudioTranscribing() = default;
    // The transcript; empty when there is nothing to keep (silence, no model, no words). None when
    // the engine failed on the chunk, a failure the transcriber has already logged and reported.
    virtual std::optional<QString> transcribe(const AudioChunkPayload& chunk) = 0;
    // Whether a model is loaded or can be loaded for transcription.
    virtual bool isModelAvailable() const = 0;
};

} // namespace pastframe
