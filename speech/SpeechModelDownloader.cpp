#include "speech/SpeechModelDownloader.h"

#include "engine/base/AppLogger.h"
#include "speech/SpeechModelFileError.h"
#include "speech/SpeechModelStorage.h"

#include <QDir>
#include <QFile>

#include <filesystem>

namespace pastframe {

namespace {

namespace fs = std::filesystem;

fs::path nativePath(const QString& path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

// Whether `folder` lies strictly inside `base`, with the symbolic links of its parents resolved. The
// folder's own last component is not resolved: removing a link removes only the link.
bool liesInside(const QString& folder, const QString& base) {
    std::error_code error;
    const fs::path canonicalBase = fs::weakly_canonical(nativePath(base), error);
    if (error)
        return false;
    const fs::path lexical = nativePath(QDir::cleanPath(QDir(folder).absolutePath()));
    if (!lexical.has_filename())
        return false;
    const fs::path parent = fs::weakly_canonical(lexical.parent_path(), error);
    if (error)
        return false;
    const fs::path resolved = parent / lexical.filename();
    auto baseIt = canonicalBase.begin();
    auto it = resolved.begin();
    for (; baseIt != canonicalBase.end(); ++baseIt, ++it)
        if (it == resolved.end() || *it != *baseIt)
            return false;
    return it != resolved.end();
}

} // namespace

SpeechModelDownloader::SpeechModelDownloader(SpeechModelStorage& storage, QNetworkAccessManager& network, QUrl hub,
                                             ModelFileLookup files)
    : m_storage(storage), m_network(network), m_hub(std::move(hub)), m_files(std::move(files)) {}

QUrl SpeechModelDownloader::hubFromEnvironment() {
    const QString configured = qEnvironmentVariable(kHubEnvironmentVariable).trimmed();
    return QUrl(configured.isEmpty() ? QString::fromLatin1(kDefaultHub) : configured);
}

QUrl SpeechModelDownloader::fileUrl(const QUrl& hub, const QString& fileName) {
    QUrl url = hub;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/ggerganov/whisper.cpp/resolve/main/") + fileName);
    return url;
}

std::unique_ptr<SpeechModelDownload> SpeechModelDownloader::downloadModel(const QString& variant,
                                                                          SpeechModelDownload::Progress progress,
                                                                          SpeechModelDownload::Completion completion) {
    return std::make_unique<SpeechModelDownload>(m_storage, m_network, m_hub, variant, m_files(variant),
                                                 std::move(progress), std::move(completion));
}

void SpeechModelDownloader::deleteModel(const QString& variant) {
    const auto base = m_storage.modelsBaseFolder();
    if (!base)
        return;
    // What an unfinished download leaves is not a model: removing it is a detail, not an event.
    const bool wasInstalled = m_storage.isModelDownloaded(variant);
    const auto registry = m_storage.downloadedModelFolders();
    std::optional<QString> recorded;
    if (auto entry = registry.constFind(variant); entry != registry.constEnd())
        recorded = *entry;

    bool removedAny = false;
    for (const QString& folder : SpeechModelStorage::findModelFolders(variant, *base, recorded)) {
        const fs::path path = nativePath(folder);
        std::error_code error;
        if (!fs::exists(fs::symlink_status(path, error)))
            continue;
        // The registry lives in an editable preferences file: a recorded path must never become a way
        // to remove arbitrary folders.
        if (!liesInside(folder, *base)) {
            qCWarning(AppLogger::capture(), "Not deleting Whisper model %s at %s: outside the models folder",
                      qUtf8Printable(variant), qUtf8Printable(folder));
            continue;
        }
        fs::remove_all(path, error);
        if (error)
            throw SpeechModelFileError(SpeechModelFileError::Code::cannotRemove, folder,
                                       QString::fromStdString(error.message()));
        removedAny = true;
        if (wasInstalled)
            qCInfo(AppLogger::capture(), "Deleted Whisper model %s at %s", qUtf8Printable(variant),
                   qUtf8Printable(folder));
        else
            qCDebug(AppLogger::capture(), "Removed what an unfinished download of Whisper model %s left at %s",
                    qUtf8Printable(variant), qUtf8Printable(folder));
    }
    if (!removedAny)
        qCDebug(AppLogger::capture(), "No Whisper model files found to delete for %s", qUtf8Printable(variant));
    m_storage.unmarkModelDownloaded(variant);
}

} // namespace pastframe
