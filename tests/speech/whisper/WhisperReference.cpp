#include "WhisperReference.h"

#include <QFile>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace pastframe::test {

std::optional<std::filesystem::path> WhisperReference::folder() {
    std::filesystem::path path;
    if (const char* env = std::getenv("PASTFRAME_WHISPER_REF"); env && *env)
        path = env;
    else if (const char* source = std::getenv("PASTFRAME_SOURCE_DIR"); source && *source)
        path = std::filesystem::path(source) / ".." / "shared" / "whisper";
    else
        return std::nullopt;
    if (!std::filesystem::exists(path / "vectors" / "ref-en.json"))
        return std::nullopt;
    return path;
}

QString WhisperReference::missingReason() {
    return QStringLiteral("whisper reference material not found: set PASTFRAME_WHISPER_REF or place it at "
                          "$PASTFRAME_SOURCE_DIR/../shared/whisper");
}

std::shared_ptr<const WhisperModel> WhisperReference::model(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const WhisperModel>> cache;
    std::lock_guard lock(mutex);
    auto& entry = cache[name];
    if (!entry)
        entry = WhisperModel::load(modelPath(name));
    return entry;
}

static QByteArray readAll(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.string());
    return file.readAll();
}

std::vector<float> WhisperReference::audio(const std::string& name) {
    const QByteArray bytes = readAll(*folder() / "audio" / (name + ".f32"));
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

QJsonObject WhisperReference::vectors(const std::string& model) {
    return QJsonDocument::fromJson(readAll(*folder() / "vectors" / (model + ".json"))).object();
}

QJsonObject WhisperReference::intermediates() {
    return QJsonDocument::fromJson(readAll(*folder() / "vectors" / "intermediates-indep.json")).object();
}

QJsonObject WhisperReference::run(const QJsonObject& vectors, const QString& audio, int audioContext) {
    for (const auto mode : vectors.value("modes").toArray()) {
        if (mode.toObject().value("flash_attn").toBool())
            continue;
        for (const auto run : mode.toObject().value("runs").toArray()) {
            const QJsonObject object = run.toObject();
            if (object.value("audio").toString() == audio && object.value("audio_ctx").toInt(0) == audioContext)
                return object;
        }
    }
    throw std::runtime_error("no such run in the vectors");
}

} // namespace pastframe::test
