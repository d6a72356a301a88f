#pragma once

#include <QHashFunctions>
#include <QString>
#include <optional>

namespace pastframe {

enum class AudioSource { microphone, system };

inline QString rawValue(AudioSource source) {
    return source == AudioSource::microphone ? QStringLiteral("microphone") : QStringLiteral("system");
}

// Exactly "microphone" or "system": case-sensitive, no trimming.
inline std::optional<AudioSource> audioSourceFromRawValue(const QString& raw) {
    if (raw == QLatin1String("microphone"))
        return AudioSource::microphone;
    if (raw == QLatin1String("system"))
        return AudioSource::system;
    return std::nullopt;
}

// A source hashes like its raw value.
inline size_t qHash(AudioSource source, size_t seed = 0) {
    return ::qHash(rawValue(source), seed);
}

} // namespace pastframe
