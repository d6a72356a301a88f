#pragma once

#include "engine/AudioSource.h"
#include "engine/base/Date.h"

#include <QUuid>
#include <vector>

namespace pastframe {

constexpr double kAudioSampleRate = 16000.0;

// One captured audio chunk: 16 kHz mono float samples.
struct AudioChunkPayload {
    QUuid id;
    AudioSource source = AudioSource::system;
    Date startedAt;
    double duration = 0; // seconds = samples / 16000
    std::vector<float> pcm;
};

} // namespace pastframe
