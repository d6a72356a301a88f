#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

class QSettings;

namespace pastframe {

// Where downloaded speech models live and which of them count as installed.
//
// Layout: {data}/com.tovermil.Pastframe/whisper/models/ggerganov/whisper.cpp/{variant}/ggml-*.bin, where
// {data} is $XDG_DATA_HOME (~/.local/share). The registry of installed variants is a map from variant to
// folder path under the settings key "downloadedTranscriptionModelFolders".
//
// Nothing is cached: every call reads the settings and the file system afresh. The registry is read
// and written through the QSettings object the owner hands in, so calls that touch it belong on that
// object's thread.
class SpeechModelStorage {
public:
    static constexpr const char* kRegistryKey = "downloadedTranscriptionModelFolders";
    static constexpr const char* kEngineFolderName = "whisper";
    static constexpr const char* kRepositoryOwner = "ggerganov";
    static constexpr const char* kRepositoryName = "whisper.cpp";

    // `dataRoot` replaces the user's data folder (tests); empty uses $XDG_DATA_HOME.
    explicit SpeechModelStorage(QSettings& settings, QString dataRoot = {});

    // The models base folder, created (0700) when missing; none when it cannot be.
    std::optional<QString> modelsBaseFolder() const;
    // {base}/models/{owner}/{name}: the folder that holds one folder per variant.
    static QString repositoryFolder(const QString& base);
    // The folder a download of the variant goes to.
    static QString expectedModelFolder(const QString& base, const QString& variant);

    // Variant -> folder. An entry whose value is not an absolute path is left out on its own.
    QMap<QString, QString> downloadedModelFolders() const;
    // Whether the folder holds a model file at its top level ("ggml-*.bin" starting with the ggml magic).
    static bool folderContainsCompiledModel(const QString& folder);
    // That model file, if any (the first by name).
    static std::optional<QString> compiledModelFile(const QString& folder);
    // Registered, and its folder holds a model file.
    bool isModelDownloaded(const QString& variant) const;
    // The model file to load for the variant; none when the variant is not installed.
    std::optional<QString> installedModelFile(const QString& variant) const;
    void markModelDownloaded(const QString& variant, const QString& folder);
    void unmarkModelDownloaded(const QString& variant);
    // Every folder that may hold files of the variant, existing or not: the recorded folder, the
    // expected folder, then the repository folder's entries named as the variant or the variant
    // followed by "-" or "_"; no duplicates, no hidden entries.
    static QStringList findModelFolders(const QString& variant, const QString& base,
                                        const std::optional<QString>& recorded);

    // The first bytes of every ggml model file ("lmgg", the little-endian 0x67676d6c).
    static constexpr char kModelMagic[4] = {'l', 'm', 'g', 'g'};

private:
    void writeRegistry(const QMap<QString, QString>& registry);
    QString dataRoot() const;

    QSettings& m_settings;
    QString m_dataRoot;
};

} // namespace pastframe
