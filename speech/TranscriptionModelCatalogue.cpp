#include "speech/TranscriptionModelCatalogue.h"

#include <cmath>

namespace pastframe::TranscriptionModelCatalogue {

QString displayName(TranscriptionModel model) {
    switch (model) {
    case TranscriptionModel::englishBase:
        return QStringLiteral("English (Base)");
    case TranscriptionModel::multilingualBase:
        return QStringLiteral("Multilingual (Base)");
    case TranscriptionModel::multilingualSmall:
        return QStringLiteral("Multilingual (Small)");
    case TranscriptionModel::multilingualMedium:
        return QStringLiteral("Multilingual (Medium)");
    case TranscriptionModel::multilingualLargeV3:
        return QStringLiteral("Multilingual (Large v3)");
    }
    return {};
}

QString languages(TranscriptionModel model) {
    return model == TranscriptionModel::englishBase ? QStringLiteral("English") : QStringLiteral("99 languages");
}

QString speed(TranscriptionModel model) {
    switch (model) {
    case TranscriptionModel::englishBase:
    case TranscriptionModel::multilingualBase:
        return QStringLiteral("Fastest");
    case TranscriptionModel::multilingualSmall:
        return QStringLiteral("Balanced");
    case TranscriptionModel::multilingualMedium:
        return QStringLiteral("Accurate");
    case TranscriptionModel::multilingualLargeV3:
        return QStringLiteral("Most Accurate");
    }
    return {};
}

QString downloadSize(TranscriptionModel model) {
    switch (model) {
    case TranscriptionModel::englishBase:
    case TranscriptionModel::multilingualBase:
        return QStringLiteral("145 MB");
    case TranscriptionModel::multilingualSmall:
        return QStringLiteral("480 MB");
    case TranscriptionModel::multilingualMedium:
        return QStringLiteral("1.5 GB");
    case TranscriptionModel::multilingualLargeV3:
        return QStringLiteral("3 GB");
    }
    return {};
}

QString summary(TranscriptionModel model) {
    return languages(model) + QStringLiteral(" \u00B7 ") + speed(model) + QStringLiteral(" \u00B7 ") +
           downloadSize(model);
}

ModelFileDescription modelFile(TranscriptionModel model) {
    switch (model) {
    case TranscriptionModel::englishBase:
        return {QStringLiteral("ggml-base.en.bin"), QStringLiteral("137c40403d78fd54d454da0f9bd998f78703390c")};
    case TranscriptionModel::multilingualBase:
        return {QStringLiteral("ggml-base.bin"), QStringLiteral("465707469ff3a37a2b9b8d8f89f2f99de7299dac")};
    case TranscriptionModel::multilingualSmall:
        return {QStringLiteral("ggml-small.bin"), QStringLiteral("55356645c2b361a969dfd0ef2c5a50d530afd8d5")};
    case TranscriptionModel::multilingualMedium:
        return {QStringLiteral("ggml-medium.bin"), QStringLiteral("fd9727b6e1217c2f614f9b698455c4ffd82463b4")};
    case TranscriptionModel::multilingualLargeV3:
        return {QStringLiteral("ggml-large-v3.bin"), QStringLiteral("ad82bf6a9043ceed055076d0fd39f5f186ff8062")};
    }
    return {};
}

std::optional<TranscriptionModel> modelForVariant(const QString& variant) {
    for (auto model : kAllTranscriptionModels)
        if (pastframe::variant(model) == variant)
            return model;
    return std::nullopt;
}

std::optional<ModelFileDescription> modelFileForVariant(const QString& variant) {
    if (auto model = modelForVariant(variant))
        return modelFile(*model);
    return std::nullopt;
}

double clampedDownloadProgress(double progress) {
    if (std::isnan(progress) || progress <= 0)
        return 0;
    return progress > 1 ? 1 : progress;
}

QString downloadProgressAccessibilityValue(double progress) {
    // std::round rounds halves away from zero.
    const auto percent = static_cast<long long>(std::round(clampedDownloadProgress(progress) * 100));
    return QString::number(percent) + QLatin1Char('%');
}

} // namespace pastframe::TranscriptionModelCatalogue
