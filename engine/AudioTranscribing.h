#pragma once

#include "engine/AudioChunkPayload.h"

#include <QString>

namespace pastframe {

// Speech to text for one chunk. Blocks; never throws: silence, no model or an engine failure
// give the empty string.
class AudioTranscribing {
public:
    virtual ~AudioTranscribing() = default;
    virtual QString transcribe(const AudioChunkPayload& chunk) = 0;
    // Whether a model is loaded or can be loaded for transcription.
    virtual bool isModelAvailable() const = 0;
};

} // namespace pastframe
