#pragma once

#include "engine/AudioSource.h"
#include "engine/CaptureContext.h"
#include "engine/base/Date.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace pastframe {

// One transcribed audio chunk as stored.
struct PersistedAudioChunk {
    QUuid id;
    std::optional<QUuid> frameID;
    Date capturedAt;
    double duration = 0;
    AudioSource source = AudioSource::system;
    CaptureContext context;
    QString transcript;
};

} // namespace pastframe
