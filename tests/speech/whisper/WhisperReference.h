#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "speech/whisper/WhisperModel.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pastframe::test {

// The reference material recorded with whisper.cpp: models, audio and vectors. Tests that need it
// skip when it is absent.
class WhisperReference {
public:
    // PASTFRAME_WHISPER_REF when set, else ../shared/whisper beside the source folder.
    static std::optional<std::filesystem::path> folder();
    static QString missingReason();

    // Loaded once per test program and shared.
    static std::shared_ptr<const WhisperModel> model(const std::string& name);
    static std::filesystem::path modelPath(const std::string& name) { return *folder() / "models" / (name + ".bin"); }
    static std::vector<float> audio(const std::string& name);
    static QJsonObject vectors(const std::string& model);
    static QJsonObject intermediates();
    // The run of the flash-off mode for one audio file (audioContext 0 = full context).
    static QJsonObject run(const QJsonObject& vectors, const QString& audio, int audioContext = 0);
};

} // namespace pastframe::test
