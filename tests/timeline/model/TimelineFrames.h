#pragma once

#include "engine/MemoryFrame.h"
#include "engine/PersistedAudioChunk.h"

#include <QRectF>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace pastframe::testing {

// A frame with recognised lines at the given rectangles (normalised, origin lower left).
inline MemoryFrame frameWithLines(std::vector<std::pair<QString, QRectF>> lines) {
    MemoryFrame frame;
    frame.id = QUuid::createUuid();
    QStringList texts;
    for (auto& [text, rect] : lines) {
        frame.regions.append(OCRRegion{QUuid::createUuid(), text, rect, 0.9});
        texts << text;
    }
    frame.text = texts.join(QLatin1Char('\n'));
    return frame;
}

inline MemoryFrame appFrame(std::optional<QString> bundleIdentifier, std::optional<QString> appName,
                            QString displayName = {}) {
    MemoryFrame frame;
    frame.id = QUuid::createUuid();
    frame.context.appBundleIdentifier = std::move(bundleIdentifier);
    frame.context.appName = std::move(appName);
    frame.displayName = std::move(displayName);
    return frame;
}

inline PersistedAudioChunk appChunk(std::optional<QString> bundleIdentifier, std::optional<QString> appName) {
    PersistedAudioChunk chunk;
    chunk.id = QUuid::createUuid();
    chunk.context.appBundleIdentifier = std::move(bundleIdentifier);
    chunk.context.appName = std::move(appName);
    return chunk;
}

} // namespace pastframe::testing
