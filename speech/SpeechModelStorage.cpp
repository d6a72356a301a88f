#include "speech/SpeechModelStorage.h"

#include "engine/base/AppInfo.h"
#include "engine/base/AppLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QVariantMap>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace pastframe {

namespace {

// mkdir -p where every level created here is owner-only.
bool makeOwnerOnlyPath(const QString& path, QString* failure) {
    const QString clean = QDir::cleanPath(path);
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0700) == 0)
            continue;
        if (errno == EEXIST && QFileInfo(current).isDir())
            continue;
        *failure = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool startsWithModelMagic(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(4);
    return head.size() == 4 && std::memcmp(head.constData(), SpeechModelStorage::kModelMagic, 4) == 0;
}

} // namespace

SpeechModelStorage::SpeechModelStorage(QSettings& settings, QString dataRoot)
    : m_settings(settings), m_dataRoot(std::move(dataRoot)) {}

QString SpeechModelStorage::dataRoot() const {
    if (!m_dataRoot.isEmpty())
        return m_dataRoot;
    // GenericDataLocation honours $XDG_DATA_HOME and falls back to ~/.local/share.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

std::optional<QString> SpeechModelStorage::modelsBaseFolder() const {
    const QString root = dataRoot();
    if (root.isEmpty())
        return std::nullopt;
    QString bundle = AppInfo::bundleIdentifier();
    if (bundle.isEmpty())
        bundle = QStringLiteral("Pastframe");
    const QString base =
        QDir::cleanPath(root + QLatin1Char('/') + bundle + QLatin1Char('/') + QLatin1String(kEngineFolderName));
    QString failure;
    if (!makeOwnerOnlyPath(base, &failure)) {
        qCCritical(AppLogger::capture(), "Creating the Whisper model folder %s failed: %s", qUtf8Printable(base),
                   qUtf8Printable(failure));
        return std::nullopt;
    }
    return base;
}

QString SpeechModelStorage::repositoryFolder(const QString& base) {
    return base + QStringLiteral("/models/") + QLatin1String(kRepositoryOwner) + QLatin1Char('/') +
           QLatin1String(kRepositoryName);
}

QString SpeechModelStorage::expectedModelFolder(const QString& base, const QString& variant) {
    return repositoryFolder(base) + QLatin1Char('/') + variant;
}

QMap<QString, QString> SpeechModelStorage::downloadedModelFolders() const {
    QMap<QString, QString> registry;
    const QVariant value = m_settings.value(QLatin1String(kRegistryKey));
    if (value.typeId() != QMetaType::QVariantMap)
        return registry;
    const QVariantMap map = value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        // An edited preferences file can hold anything; a bad entry must not hide the good ones.
        if (it.value().typeId() != QMetaType::QString)
            continue;
        const QString path = it.value().toString();
        if (path.isEmpty() || !QDir::isAbsolutePath(path))
            continue;
        registry.insert(it.key(), path);
    }
    return registry;
}

void SpeechModelStorage::writeRegistry(const QMap<QString, QString>& registry) {
    QVariantMap map;
    for (auto it = registry.begin(); it != registry.end(); ++it)
        map.insert(it.key(), it.value());
    m_settings.setValue(QLatin1String(kRegistryKey), map);
    m_settings.sync();
}

std::optional<QString> SpeechModelStorage::compiledModelFile(const QString& folder) {
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QStringLiteral("ggml-*.bin")}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        if (startsWithModelMagic(path))
            return path;
    }
    return std::nullopt;
}

bool SpeechModelStorage::folderContainsCompiledModel(const QString& folder) {
    return compiledModelFile(folder).has_value();
}

std::optional<QString> SpeechModelStorage::installedModelFile(const QString& variant) const {
    if (!modelsBaseFolder())
        return std::nullopt;
    const auto registry = downloadedModelFolders();
    const auto entry = registry.constFind(variant);
    if (entry == registry.constEnd())
        return std::nullopt;
    return compiledModelFile(*entry);
}

bool SpeechModelStorage::isModelDownloaded(const QString& variant) const {
    return installedModelFile(variant).has_value();
}

void SpeechModelStorage::markModelDownloaded(const QString& variant, const QString& folder) {
    auto registry = downloadedModelFolders();
    registry.insert(variant, folder);
    writeRegistry(registry);
    qCInfo(AppLogger::capture(), "Marked Whisper model %s as downloaded at %s", qUtf8Printable(variant),
           qUtf8Printable(folder));
}

void SpeechModelStorage::unmarkModelDownloaded(const QString& variant) {
    auto registry = downloadedModelFolders();
    if (!registry.contains(variant))
        return;
    registry.remove(variant);
    writeRegistry(registry);
    qCInfo(AppLogger::capture(), "Unmarked Whisper model %s as downloaded", qUtf8Printable(variant));
}

QStringList SpeechModelStorage::findModelFolders(const QString& variant, const QString& base,
                                                 const std::optional<QString>& recorded) {
    QStringList candidates;
    if (recorded)
        candidates << *recorded;
    candidates << expectedModelFolder(base, variant);

    const QDir repository(repositoryFolder(base));
    // Listing order is the file system's; hidden entries (staging files among them) are left out.
    const QStringList entries = repository.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted);
    const QString dash = variant + QLatin1Char('-');
    const QString underscore = variant + QLatin1Char('_');
    for (const QString& name : entries)
        if (name == variant || name.startsWith(dash) || name.startsWith(underscore))
            candidates << repository.filePath(name);

    QStringList result;
    QSet<QString> seen;
    for (const QString& folder : candidates) {
        const QString key = QDir::cleanPath(QDir(folder).absolutePath());
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result << folder;
    }
    return result;
}

} // namespace pastframe
