#include "SpeechTestSupport.h"

#include "engine/OstrelSettings.h"
#include "speech/SpeechModelStorage.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

const QString kBaseEn = QStringLiteral("openai_whisper-base.en");
const QString kBase = QStringLiteral("openai_whisper-base");

} // namespace

TEST(SpeechModelStorage, BaseFolderLiesUnderTheBundleFolderAndIsOwnerOnly) {
    StorageFixture f;
    const auto base = f.storage.modelsBaseFolder();
    ASSERT_TRUE(base);
    EXPECT_EQ(*base, f.folder.filePath(QStringLiteral("data/com.tovermil.Pastframe/whisper")));
    for (const QString& folder : {*base, QFileInfo(*base).absolutePath()}) {
        const auto permissions = QFileInfo(folder).permissions();
        EXPECT_TRUE(permissions & QFile::ExeOwner) << qPrintable(folder);
        EXPECT_FALSE(permissions & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther))
            << qPrintable(folder);
    }
    EXPECT_EQ(SpeechModelStorage::expectedModelFolder(*base, kBaseEn),
              *base + QStringLiteral("/models/ggerganov/whisper.cpp/openai_whisper-base.en"));
}

TEST(SpeechModelStorage, BaseFolderThatCannotBeCreatedMeansNoStorage) {
    TemporaryFolder folder;
    writeFile(folder.filePath(QStringLiteral("data")), "a file where the folder should be");
    QSettings settings(folder.filePath(QStringLiteral("s.conf")), QSettings::IniFormat);
    SpeechModelStorage storage(settings, folder.filePath(QStringLiteral("data")));
    EXPECT_FALSE(storage.modelsBaseFolder());
    storage.markModelDownloaded(kBaseEn, folder.path());
    EXPECT_FALSE(storage.isModelDownloaded(kBaseEn));
}

TEST(SpeechModelStorage, RegistryDropsOnlyTheMalformedEntries) {
    const struct {
        const char* name;
        QVariant stored;
        QStringList expectedVariants;
    } cases[] = {
        {"missing key", QVariant(), {}},
        {"not a map", QVariant(QStringLiteral("/some/path")), {}},
        {"a list", QVariant(QStringList{QStringLiteral("/a")}), {}},
        {"one number among strings",
         QVariantMap{
             {kBaseEn, QStringLiteral("/m/base.en")}, {kBase, 42}, {QStringLiteral("x"), QStringLiteral("/m/x")}},
         {kBaseEn, QStringLiteral("x")}},
        {"empty and relative paths", QVariantMap{{kBaseEn, QString()}, {kBase, QStringLiteral("relative/path")}}, {}},
        {"a nested map",
         QVariantMap{{kBaseEn, QVariantMap{{QStringLiteral("a"), 1}}}, {kBase, QStringLiteral("/m/b")}},
         {kBase}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StorageFixture f;
        if (c.stored.isValid())
            f.settings->setValue(SpeechModelStorage::kRegistryKey, c.stored);
        f.settings->sync();
        // Read back through a fresh settings object, as after a restart.
        QSettings reread(f.settings->fileName(), QSettings::IniFormat);
        SpeechModelStorage storage(reread, f.folder.filePath(QStringLiteral("data")));
        EXPECT_EQ(storage.downloadedModelFolders().keys(), c.expectedVariants);
    }
}

TEST(SpeechModelStorage, MarkKeepsTheGoodEntriesOfAMalformedRegistry) {
    StorageFixture f;
    f.settings->setValue(SpeechModelStorage::kRegistryKey,
                         QVariantMap{{kBaseEn, QStringLiteral("/m/base.en")}, {kBase, 42}});
    f.storage.markModelDownloaded(QStringLiteral("openai_whisper-small"), QStringLiteral("/m/small"));
    const auto registry = f.storage.downloadedModelFolders();
    EXPECT_EQ(registry.value(kBaseEn), QStringLiteral("/m/base.en"));
    EXPECT_EQ(registry.value(QStringLiteral("openai_whisper-small")), QStringLiteral("/m/small"));
    EXPECT_FALSE(registry.contains(kBase));

    f.storage.unmarkModelDownloaded(QStringLiteral("openai_whisper-medium")); // no entry: written unchanged
    EXPECT_EQ(f.storage.downloadedModelFolders().size(), 2);
    f.storage.unmarkModelDownloaded(kBaseEn);
    EXPECT_EQ(f.storage.downloadedModelFolders().keys(), QStringList{QStringLiteral("openai_whisper-small")});
}

TEST(SpeechModelStorage, InstalledMeansRegisteredWithAModelFileAtTheTop) {
    const QByteArray model = ggmlBytes(64);
    const struct {
        const char* name;
        std::function<void(StorageFixture&, const QString& folder)> arrange;
        bool installed;
    } cases[] = {
        {"model file in the registered folder",
         [&](auto&, const QString& folder) { writeFile(folder + "/ggml-base.en.bin", model); }, true},
        {"registered folder deleted", [&](auto&, const QString&) {}, false},
        {"registered folder empty", [&](auto&, const QString& folder) { QDir().mkpath(folder); }, false},
        {"model one level deeper",
         [&](auto&, const QString& folder) { writeFile(folder + "/inner/ggml-base.en.bin", model); }, false},
        {"file without the ggml magic",
         [&](auto&, const QString& folder) { writeFile(folder + "/ggml-base.en.bin", "<html>not found</html>"); },
         false},
        {"model under another name", [&](auto&, const QString& folder) { writeFile(folder + "/model.bin", model); },
         false},
        {"model file but no registry entry",
         [&](StorageFixture& f, const QString& folder) {
             writeFile(folder + "/ggml-base.en.bin", model);
             f.storage.unmarkModelDownloaded(kBaseEn);
         },
         false},
        {"staging file only",
         [&](auto&, const QString& folder) { writeFile(folder + "/.ggml-base.en.bin.abc123.part", model); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StorageFixture f;
        const QString folder = f.expectedFolder(kBaseEn);
        f.storage.markModelDownloaded(kBaseEn, folder);
        c.arrange(f, folder);
        EXPECT_EQ(f.storage.isModelDownloaded(kBaseEn), c.installed);
        EXPECT_EQ(f.storage.installedModelFile(kBaseEn).has_value(), c.installed);
        // base.en installed says nothing about base.
        EXPECT_FALSE(f.storage.isModelDownloaded(kBase));
    }
}

TEST(SpeechModelStorage, FindModelFoldersKeepsVariantsThatShareAStemApart) {
    StorageFixture f;
    const QString repository = SpeechModelStorage::repositoryFolder(f.base());
    for (const char* name : {"openai_whisper-base", "openai_whisper-base.en", "openai_whisper-base_old",
                             "openai_whisper-base-q5", "openai_whisper-baseline", ".openai_whisper-base-hidden",
                             "openai_whisper-large-v3", "openai_whisper-large-v3-turbo", "openai_whisper-large-v3_x"})
        QDir().mkpath(repository + "/" + name);

    const auto names = [](const QStringList& folders) {
        QStringList result;
        for (const QString& folder : folders)
            result << QFileInfo(folder).fileName();
        result.sort();
        return result;
    };
    EXPECT_EQ(names(SpeechModelStorage::findModelFolders(kBase, f.base(), std::nullopt)),
              (QStringList{"openai_whisper-base", "openai_whisper-base-q5", "openai_whisper-base_old"}));
    EXPECT_EQ(names(SpeechModelStorage::findModelFolders(kBaseEn, f.base(), std::nullopt)),
              QStringList{"openai_whisper-base.en"});
    EXPECT_EQ(
        names(SpeechModelStorage::findModelFolders(QStringLiteral("openai_whisper-large-v3"), f.base(), std::nullopt)),
        (QStringList{"openai_whisper-large-v3", "openai_whisper-large-v3-turbo", "openai_whisper-large-v3_x"}));
}

TEST(SpeechModelStorage, FindModelFoldersPutsTheRecordedFolderFirstWithoutDuplicates) {
    StorageFixture f;
    const QString expected = f.expectedFolder(kBaseEn);
    QDir().mkpath(expected);

    const QString dotted = SpeechModelStorage::repositoryFolder(f.base()) + "/./x/../" + kBaseEn;
    EXPECT_EQ(SpeechModelStorage::findModelFolders(kBaseEn, f.base(), dotted), QStringList{dotted});
    EXPECT_EQ(SpeechModelStorage::findModelFolders(kBaseEn, f.base(), expected), QStringList{expected});

    const QString outside = f.folder.filePath(QStringLiteral("elsewhere"));
    EXPECT_EQ(SpeechModelStorage::findModelFolders(kBaseEn, f.base(), outside), (QStringList{outside, expected}));

    // A missing repository folder still gives the recorded and expected folders.
    StorageFixture empty;
    EXPECT_EQ(SpeechModelStorage::findModelFolders(kBase, empty.base(), outside),
              (QStringList{outside, empty.expectedFolder(kBase)}));
}

// The registry in the program's own settings file, edited by hand between two runs.
TEST(SpeechModelStorage, RegistrySurvivesTheSettingsFileAndAHandEditedBadEntry) {
    TemporaryFolder folder;
    const QString path = folder.filePath(QStringLiteral("config/settings.json"));
    {
        auto settings = OstrelSettings::openSettingsFile(path);
        SpeechModelStorage storage(*settings, folder.filePath(QStringLiteral("data")));
        storage.markModelDownloaded(kBaseEn, QStringLiteral("/m/base.en"));
        storage.markModelDownloaded(kBase, QStringLiteral("/m/base"));
    }
    QJsonDocument document = QJsonDocument::fromJson(readFile(path));
    ASSERT_TRUE(document.isObject());
    QJsonObject root = document.object();
    QJsonObject registry = root.value(QLatin1String(SpeechModelStorage::kRegistryKey)).toObject();
    ASSERT_EQ(registry.value(kBase).toString(), QStringLiteral("/m/base"));
    registry.insert(kBase, 42);
    root.insert(QLatin1String(SpeechModelStorage::kRegistryKey), registry);
    writeFile(path, QJsonDocument(root).toJson());

    auto settings = OstrelSettings::openSettingsFile(path);
    SpeechModelStorage storage(*settings, folder.filePath(QStringLiteral("data")));
    const auto entries = storage.downloadedModelFolders();
    EXPECT_EQ(entries.keys(), QStringList{kBaseEn});
    EXPECT_EQ(entries.value(kBaseEn), QStringLiteral("/m/base.en"));
}
