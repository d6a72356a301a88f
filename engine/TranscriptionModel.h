#pragma once

#include <QString>
#include <array>
#include <optional>

namespace pastframe {

enum class TranscriptionModel {
    englishBase,
    multilingualBase,
    multilingualSmall,
    multilingualMedium,
    multilingualLargeV3
};

inline constexpr std::array<TranscriptionModel, 5> kAllTranscriptionModels = {
    TranscriptionModel::englishBase, TranscriptionModel::multilingualBase, TranscriptionModel::multilingualSmall,
    TranscriptionModel::multilingualMedium, TranscriptionModel::multilingualLargeV3};

inline QString rawValue(TranscriptionModel model) {
    switch (model) {
    case TranscriptionModel::englishBase:
        return QStringLiteral("englishBase");
    case TranscriptionModel::multilingualBase:
        return QStringLiteral("multilingualBase");
    case TranscriptionModel::multilingualSmall:
        return QStringLiteral("multilingualSmall");
    case TranscriptionModel::multilingualMedium:
        return QStringLiteral("multilingualMedium");
    case TranscriptionModel::multilingualLargeV3:
        return QStringLiteral("multilingualLargeV3");
    }
    return {};
}

inline std::optional<TranscriptionModel> transcriptionModelFromRawValue(const QString& raw) {
    for (auto model : kAllTranscriptionModels)
        if (rawValue(model) == raw)
            return model;
    return std::nullopt;
}

// The model identifier the speech layer knows the model by.
inline QString variant(TranscriptionModel model) {
    switch (model) {
    case TranscriptionModel::englishBase:
        return QStringLiteral("openai_whisper-base.en");
    case TranscriptionModel::multilingualBase:
        return QStringLiteral("openai_whisper-base");
    case TranscriptionModel::multilingualSmall:
        return QStringLiteral("openai_whisper-small");
    case TranscriptionModel::multilingualMedium:
        return QStringLiteral("openai_whisper-medium");
    case TranscriptionModel::multilingualLargeV3:
        return QStringLiteral("openai_whisper-large-v3");
    }
    return {};
}

} // namespace pastframe
