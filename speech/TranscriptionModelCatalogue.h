#pragma once

#include "engine/TranscriptionModel.h"

#include <QString>
#include <optional>

namespace pastframe {

// The file a model variant is served as on the model hub, with the SHA-1 the hub publishes for it.
struct ModelFileDescription {
    QString fileName;
    QString sha1; // lower-case hex
};

// The texts and files of the selectable speech models.
namespace TranscriptionModelCatalogue {

QString displayName(TranscriptionModel model);
QString languages(TranscriptionModel model);
QString speed(TranscriptionModel model);
QString downloadSize(TranscriptionModel model);
// Languages, speed and size joined by " · ", as the model list shows them.
QString summary(TranscriptionModel model);

// The whisper.cpp file of a model and its published hash.
ModelFileDescription modelFile(TranscriptionModel model);
// The same by variant identifier; none for an identifier the catalogue does not hold.
std::optional<ModelFileDescription> modelFileForVariant(const QString& variant);
std::optional<TranscriptionModel> modelForVariant(const QString& variant);

// The download indicator's value, clamped to 0...1 (a value that is not a number counts as 0).
double clampedDownloadProgress(double progress);
// What the indicator reads to assistive technology: "42%".
QString downloadProgressAccessibilityValue(double progress);

} // namespace TranscriptionModelCatalogue
} // namespace pastframe
