#include "FakeSpeechEngine.h"
#include "ModelHubServer.h"
#include "SpeechTestSupport.h"
#include "tests/engine/DiagnosticsTestSupport.h"
#include "tests/support/LogCapture.h"

#include "speech/AudioTranscriberError.h"
#include "speech/SpeechModelDownloader.h"
#include "speech/SpeechModelTranscriber.h"
#include "speech/TranscriptionModelManager.h"
#include "speech/WhisperSpeechEngine.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <cstring>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;
namespace Catalogue = pastframe::TranscriptionModelCatalogue;

using Model = TranscriptionModel;
using State = TranscriptionModelManager::DownloadState;

namespace {

QString hubPath(Model model) {
    return QStringLiteral("/ggerganov/whisper.cpp/resolve/main/") + Catalogue::modelFile(model).fileName;
}

// A manager over real storage, a real downloader talking to a local hub, and a transcriber over a
// fake engine. Every model the hub serves has a hash the test knows.
struct ManagerFixture : StorageFixture {
    ModelHubServer hub;
    QNetworkAccessManager network;
    QHash<QString, QString> sha1ByVariant;
    std::unique_ptr<SpeechModelDownloader> downloader;
    std::shared_ptr<FakeSpeechEngine> engine = std::make_shared<FakeSpeechEngine>();
    Model selected = Model::englishBase;
    std::unique_ptr<SpeechModelTranscriber> transcriber;
    std::unique_ptr<TranscriptionModelManager> manager;

    explicit ManagerFixture(Model initiallySelected = Model::englishBase) : selected(initiallySelected) {
        network.setProxy(QNetworkProxy::NoProxy);
        downloader = std::make_unique<SpeechModelDownloader>(storage, network, hub.baseUrl(), [this](const QString& v) {
            auto file = Catalogue::modelFileForVariant(v);
            if (file)
                file->sha1 = sha1ByVariant.value(v);
            return file;
        });
        transcriber = std::make_unique<SpeechModelTranscriber>(variant(selected), engine, storage);
        manager = std::make_unique<TranscriptionModelManager>(
            TranscriptionModelSelection{[this] { return selected; }, [this](Model m) { selected = m; }},
            transcriber.get(), storage, *downloader);
    }
    ~ManagerFixture() {
        hub.closeHeld();
        engine->releaseAll();
    }

    QByteArray serve(Model model, ModelHubServer::Response response = {}) {
        if (response.body.isEmpty())
            response.body = ggmlBytes(64 * 1024, quint32(model) + 10);
        sha1ByVariant.insert(variant(model), sha1Hex(response.body));
        hub.setResponse(hubPath(model), response);
        return response.body;
    }
    void installModels(std::initializer_list<Model> models) {
        for (Model model : models)
            install(variant(model), Catalogue::modelFile(model).fileName, ggmlBytes(128, quint32(model)));
    }
    QString modelFile(Model model) const {
        return expectedFolder(variant(model)) + QLatin1Char('/') + Catalogue::modelFile(model).fileName;
    }
    bool waitUntilNoActiveDownload() {
        return QTest::qWaitFor([&] { return !manager->activeDownload(); }, 20000);
    }
};

} // namespace

TEST(TranscriptionModelManager, TheEnglishModelAndTheLastInstalledModelAreNeverDeleted) {
    const struct {
        const char* name;
        std::vector<Model> installed;
        Model deleted;
    } cases[] = {
        {"English model with others installed",
         {Model::englishBase, Model::multilingualSmall, Model::multilingualMedium},
         Model::englishBase},
        {"the only installed model", {Model::multilingualSmall}, Model::multilingualSmall},
        {"a model that is not installed", {Model::englishBase, Model::multilingualSmall}, Model::multilingualMedium},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerFixture f(c.installed.front());
        for (Model m : c.installed)
            f.installModels({m});
        QSignalSpy changed(f.manager.get(), &TranscriptionModelManager::changed);
        f.manager->deleteModel(c.deleted);
        EXPECT_EQ(changed.count(), 0);
        for (Model m : c.installed)
            EXPECT_TRUE(f.manager->isModelDownloaded(m)) << rawValue(m).toStdString();
        EXPECT_EQ(f.selected, c.installed.front());
    }
}

TEST(TranscriptionModelManager, DeletingTheSelectedModelSelectsTheFirstOtherInstalledOne) {
    const struct {
        std::vector<Model> installed;
        Model expected;
    } cases[] = {
        {{Model::englishBase, Model::multilingualSmall, Model::multilingualMedium}, Model::englishBase},
        {{Model::multilingualBase, Model::multilingualSmall, Model::multilingualMedium}, Model::multilingualBase},
        {{Model::multilingualSmall, Model::multilingualLargeV3}, Model::multilingualLargeV3},
    };
    for (const auto& c : cases) {
        ManagerFixture f(Model::multilingualSmall);
        for (Model m : c.installed)
            f.installModels({m});
        QSignalSpy changed(f.manager.get(), &TranscriptionModelManager::changed);
        f.manager->deleteModel(Model::multilingualSmall);
        EXPECT_FALSE(f.manager->isModelDownloaded(Model::multilingualSmall));
        EXPECT_FALSE(QFileInfo::exists(f.expectedFolder(variant(Model::multilingualSmall))));
        EXPECT_EQ(f.selected, c.expected);
        EXPECT_EQ(changed.count(), 1);
        // The transcriber now serves the replacement and loads it.
        EXPECT_EQ(f.transcriber->variant(), variant(c.expected));
        ASSERT_TRUE(f.transcriber->currentModel());
        EXPECT_EQ(f.engine->files().back(), f.modelFile(c.expected));
    }
}

TEST(TranscriptionModelManager, DeletingAnotherModelLeavesTheSelectionAndTranscriberAlone) {
    ManagerFixture f(Model::multilingualBase);
    f.installModels({Model::multilingualBase, Model::multilingualMedium});
    f.transcriber->preload();
    const auto loaded = f.transcriber->currentModel();
    f.manager->deleteModel(Model::multilingualMedium);
    EXPECT_EQ(f.selected, Model::multilingualBase);
    EXPECT_EQ(f.transcriber->currentModel(), loaded);
    EXPECT_EQ(f.engine->files().size(), 1);
    EXPECT_TRUE(f.manager->isModelDownloaded(Model::multilingualBase));
}

// A model folder that cannot be removed, when the user removes the model and when a cancelled
// download is cleared away: reported as a failed removal, and the manager carries on.
TEST(TranscriptionModelManager, ARemovalThatFailsIsReportedAndTheManagerCarriesOn) {
    for (const bool cancelledDownload : {false, true}) {
        SCOPED_TRACE(cancelledDownload ? "clearing a cancelled download" : "removing an installed model");
        ManagerFixture f(Model::multilingualSmall);
        f.installModels({Model::englishBase});
        if (!cancelledDownload)
            f.installModels({Model::multilingualSmall});
        UndeletableFile stuck(f.expectedFolder(variant(Model::multilingualSmall)) + QStringLiteral("/leftover.bin"));
        if (!stuck.holds())
            GTEST_SKIP() << "this file system lets every file be removed";
        ReportingSession session;
        LogCapture logs;

        if (cancelledDownload) {
            QByteArray body = ggmlBytes(256 * 1024, 3);
            f.serve(Model::multilingualSmall, {200, body, {}, body.size() / 2, true});
            f.manager->startDownload(Model::multilingualSmall);
            ASSERT_TRUE(QTest::qWaitFor([&] { return f.manager->activeDownloadProgress() > 0; }, 20000));
            f.manager->cancelDownload();
            EXPECT_FALSE(f.manager->activeDownload());
            EXPECT_TRUE(logs.messages(QStringLiteral("com.tovermil.Pastframe.capture"))
                            .filter(QStringLiteral("Failed to delete canceled Whisper model download for "
                                                   "multilingualSmall: "))
                            .size() == 1)
                << logs.messages(QStringLiteral("com.tovermil.Pastframe.capture")).join('\n').toStdString();
        } else {
            f.manager->deleteModel(Model::multilingualSmall);
            EXPECT_EQ(f.selected, Model::englishBase) << "the selection moves on all the same";
        }

        ASSERT_TRUE(session.delivered());
        QList<ReportedFailure> removals;
        for (const QJsonObject& report : session.failureReports())
            if (ReportedFailure::of(report).operation == QStringLiteral("transcription.model_delete"))
                removals << ReportedFailure::of(report);
        ASSERT_EQ(removals.size(), 1);
        EXPECT_EQ(removals.first(), (ReportedFailure{QStringLiteral("transcription.model_delete"), 3202,
                                                     QStringLiteral("pastframe.speechmodelfileerror")}));
    }
}

TEST(TranscriptionModelManager, SelectingSwapsTheTranscribersModel) {
    ManagerFixture f(Model::englishBase);
    f.installModels({Model::englishBase, Model::multilingualSmall});
    f.transcriber->preload();
    ASSERT_TRUE(f.transcriber->currentModel());

    f.manager->select(Model::englishBase); // already selected: nothing
    EXPECT_EQ(f.engine->files().size(), 1);

    f.manager->select(Model::multilingualSmall);
    EXPECT_EQ(f.selected, Model::multilingualSmall);
    const auto model = f.transcriber->currentModel();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->variant, variant(Model::multilingualSmall));
    EXPECT_EQ(f.engine->files().back(), f.modelFile(Model::multilingualSmall));
}

TEST(TranscriptionModelManager, ASuccessfulDownloadSelectsItOnlyWhenTheSelectionIsNotInstalled) {
    const struct {
        const char* name;
        Model selected;
        std::vector<Model> installed;
        Model downloaded;
        Model selectedAfter;
        int loadsAfter;
    } cases[] = {
        {"selection not installed", Model::englishBase, {}, Model::multilingualSmall, Model::multilingualSmall, 1},
        {"selection installed",
         Model::multilingualBase,
         {Model::multilingualBase},
         Model::multilingualMedium,
         Model::multilingualBase,
         0},
        {"the selected model again",
         Model::multilingualBase,
         {Model::multilingualBase},
         Model::multilingualBase,
         Model::multilingualBase,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerFixture f(c.selected);
        for (Model m : c.installed)
            f.installModels({m});
        const QByteArray body = f.serve(c.downloaded);
        QSignalSpy published(f.manager.get(), &TranscriptionModelManager::activeDownloadChanged);

        f.manager->startDownload(c.downloaded);
        EXPECT_EQ(f.manager->activeDownload(),
                  (TranscriptionModelManager::ActiveDownload{c.downloaded, State::downloading(0)}));
        EXPECT_TRUE(f.manager->hasActiveDownload());
        EXPECT_EQ(f.manager->property("activeDownloadModel").toString(), rawValue(c.downloaded));
        ASSERT_TRUE(f.waitUntilNoActiveDownload());

        EXPECT_GE(published.count(), 3); // started, at least one progress value, finished
        EXPECT_TRUE(f.manager->isModelDownloaded(c.downloaded));
        EXPECT_EQ(readFile(f.modelFile(c.downloaded)), body);
        EXPECT_EQ(f.selected, c.selectedAfter);
        if (c.loadsAfter) {
            ASSERT_TRUE(f.transcriber->currentModel());
            EXPECT_EQ(f.transcriber->currentModel()->variant, variant(c.downloaded));
        }
        EXPECT_EQ(f.engine->files().size(), c.loadsAfter);
    }
}

TEST(TranscriptionModelManager, AFailedDownloadPublishesItsMessageAndRetryStartsOver) {
    ManagerFixture f(Model::englishBase);
    f.manager->startDownload(Model::multilingualSmall); // the hub has no such file: 404
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.manager->activeDownloadFailed(); }, 20000));
    const QString message =
        AudioTranscriberError::modelUnavailable(AudioTranscriberError::DownloadFailure::serverError, 404).description();
    EXPECT_TRUE(message.contains(QStringLiteral("HTTP 404"))) << qPrintable(message);
    EXPECT_EQ(f.manager->activeDownload(),
              (TranscriptionModelManager::ActiveDownload{Model::multilingualSmall, State::failed(message)}));
    EXPECT_EQ(f.manager->property("activeDownloadFailureMessage").toString(), message);
    EXPECT_EQ(f.selected, Model::englishBase);

    f.serve(Model::multilingualSmall);
    f.manager->startDownload(Model::multilingualSmall);
    EXPECT_EQ(f.manager->activeDownload()->state, State::downloading(0));
    ASSERT_TRUE(f.waitUntilNoActiveDownload());
    EXPECT_TRUE(f.manager->isModelDownloaded(Model::multilingualSmall));
}

TEST(TranscriptionModelManager, CancellingStopsTheDownloadAndRemovesOnlyWhatItLeft) {
    for (const bool alreadyInstalled : {false, true}) {
        SCOPED_TRACE(alreadyInstalled ? "re-download of an installed model" : "first download");
        ManagerFixture f(Model::multilingualMedium);
        if (alreadyInstalled)
            f.installModels({Model::multilingualMedium});
        const QByteArray before = readFile(f.modelFile(Model::multilingualMedium));
        QByteArray body = ggmlBytes(256 * 1024, 3);
        f.serve(Model::multilingualMedium, {200, body, {}, body.size() / 2, true});

        f.manager->startDownload(Model::multilingualMedium);
        // The hub sends half the file and holds the rest; the half may arrive in several reads.
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.manager->activeDownloadProgress() >= 0.5; }, 20000));
        EXPECT_DOUBLE_EQ(f.manager->activeDownloadProgress(), 0.5);
        QSignalSpy changed(f.manager.get(), &TranscriptionModelManager::changed);
        f.manager->cancelDownload();
        EXPECT_FALSE(f.manager->activeDownload());
        EXPECT_EQ(changed.count(), 1);
        // Any late callback of the cancelled transfer lands by the time the hub sees it closed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.hub.openConnections() == 0; }, 20000));
        EXPECT_FALSE(f.manager->activeDownload());

        EXPECT_EQ(f.manager->isModelDownloaded(Model::multilingualMedium), alreadyInstalled);
        EXPECT_EQ(readFile(f.modelFile(Model::multilingualMedium)), before);
        if (!alreadyInstalled) {
            EXPECT_FALSE(QFileInfo::exists(f.expectedFolder(variant(Model::multilingualMedium))));
        } else {
            EXPECT_TRUE(f.hiddenEntries(f.expectedFolder(variant(Model::multilingualMedium))).isEmpty());
        }
    }
}

TEST(TranscriptionModelManager, CancellingWithoutADownloadDoesNothing) {
    ManagerFixture f;
    f.installModels({Model::englishBase});
    QSignalSpy changed(f.manager.get(), &TranscriptionModelManager::changed);
    QSignalSpy published(f.manager.get(), &TranscriptionModelManager::activeDownloadChanged);
    f.manager->cancelDownload();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(published.count(), 0);
    EXPECT_TRUE(f.manager->isModelDownloaded(Model::englishBase));
}

TEST(TranscriptionModelManager, AReplacedDownloadChangesNothingWhenItEnds) {
    ManagerFixture f(Model::englishBase);
    QByteArray slow = ggmlBytes(256 * 1024, 4);
    f.serve(Model::multilingualMedium, {200, slow, {}, slow.size() / 2, true});
    const QByteArray small = f.serve(Model::multilingualSmall);

    f.manager->startDownload(Model::multilingualMedium);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.manager->activeDownloadProgress() > 0; }, 20000));
    f.manager->startDownload(Model::multilingualSmall);
    EXPECT_EQ(f.manager->activeDownload()->model, Model::multilingualSmall);
    f.hub.closeHeld(); // the replaced transfer ends now, truncated
    ASSERT_TRUE(f.waitUntilNoActiveDownload());

    EXPECT_TRUE(f.manager->isModelDownloaded(Model::multilingualSmall));
    EXPECT_EQ(readFile(f.modelFile(Model::multilingualSmall)), small);
    EXPECT_FALSE(f.manager->isModelDownloaded(Model::multilingualMedium));
    EXPECT_TRUE(f.hiddenEntries(f.expectedFolder(variant(Model::multilingualMedium))).isEmpty());
    EXPECT_EQ(f.selected, Model::multilingualSmall);
}

TEST(TranscriptionModelManager, ADownloadOutlivesItsManager) {
    ManagerFixture f(Model::englishBase);
    f.serve(Model::multilingualBase);
    f.manager->startDownload(Model::multilingualBase);
    f.manager.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.storage.isModelDownloaded(variant(Model::multilingualBase)); }, 20000));
    EXPECT_EQ(f.selected, Model::englishBase); // nobody left to change the selection
}

// The model's whole road with a real ggml file: served by the hub, downloaded, checked, registered,
// then loaded by the transcriber and used for a chunk.
TEST(TranscriptionModelManager, ARealModelFileTravelsFromTheHubToTheTranscriber) {
    // The shared folder sits beside the main checkout, and one level further up from a worktree.
    const QString source = qEnvironmentVariable("PASTFRAME_SOURCE_DIR");
    QByteArray bytes;
    for (const char* relative : {"/../shared/whisper/models/ref-en.bin", "/../../shared/whisper/models/ref-en.bin"})
        if (bytes.isEmpty() && !source.isEmpty())
            bytes = readFile(source + QLatin1String(relative));
    if (bytes.isEmpty())
        GTEST_SKIP() << "no reference model ref-en.bin beside the source folder " << source.toStdString();

    ManagerFixture f(Model::englishBase);
    f.serve(Model::englishBase, {200, bytes});
    f.manager->startDownload(Model::englishBase);
    ASSERT_TRUE(f.waitUntilNoActiveDownload());
    ASSERT_TRUE(f.manager->isModelDownloaded(Model::englishBase));
    EXPECT_EQ(readFile(f.modelFile(Model::englishBase)), bytes);

    std::vector<float> tone(16000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * std::sin(float(i) * 0.06f);
    AudioChunkPayload chunk;
    chunk.pcm = tone;
    chunk.duration = 1.0;
    EXPECT_EQ(f.transcriber->transcribe(chunk), QStringLiteral("hello"));
    ASSERT_EQ(f.engine->files().size(), 1);
    EXPECT_EQ(readFile(f.engine->files().front()), bytes);
}

// The whole road with the real speech engine: the hub serves a model file, the manager checks
// and registers it, the transcriber loads it with our Whisper inference and decodes a chunk.
TEST(TranscriptionModelManager, ADownloadedModelTranscribesAChunkWithTheRealEngine) {
    const QString source = qEnvironmentVariable("PASTFRAME_SOURCE_DIR");
    QByteArray model;
    QByteArray speech;
    for (const char* relative : {"/../shared/whisper", "/../../shared/whisper"})
        if (model.isEmpty() && !source.isEmpty()) {
            model = readFile(source + QLatin1String(relative) + QStringLiteral("/models/ref-en.bin"));
            speech = readFile(source + QLatin1String(relative) + QStringLiteral("/audio/speech.f32"));
        }
    if (model.isEmpty() || speech.isEmpty())
        GTEST_SKIP() << "no reference model and audio beside the source folder " << source.toStdString();

    ManagerFixture f(Model::englishBase);
    f.serve(Model::englishBase, {200, model});
    f.manager->startDownload(Model::englishBase);
    ASSERT_TRUE(f.waitUntilNoActiveDownload());
    ASSERT_TRUE(f.manager->isModelDownloaded(Model::englishBase));

    SpeechModelTranscriber transcriber(variant(Model::englishBase), std::make_shared<WhisperSpeechEngine>(2),
                                       f.storage);
    transcriber.preload();
    AudioChunkPayload chunk;
    chunk.source = AudioSource::system;
    chunk.pcm.resize(size_t(speech.size()) / sizeof(float));
    std::memcpy(chunk.pcm.data(), speech.constData(), chunk.pcm.size() * sizeof(float));
    chunk.duration = double(chunk.pcm.size()) / kAudioSampleRate;
    const std::optional<QString> first = transcriber.transcribe(chunk);
    EXPECT_TRUE(transcriber.isModelAvailable());
    // Random reference weights decode nonsense, but the same nonsense every time.
    EXPECT_EQ(transcriber.transcribe(chunk), first);
}

TEST(TranscriptionModelManager, TheSelectionIsSavedInTheUsersSettings) {
    ManagerFixture f(Model::englishBase);
    f.installModels({Model::englishBase, Model::multilingualSmall});
    const QString path = f.folder.filePath(QStringLiteral("config/settings.json"));
    {
        OstrelSettings settings(OstrelSettings::openSettingsFile(path));
        TranscriptionModelManager manager(TranscriptionModelSelection::of(settings), f.transcriber.get(), f.storage,
                                          *f.downloader);
        manager.select(Model::multilingualSmall);
        EXPECT_EQ(f.transcriber->variant(), variant(Model::multilingualSmall));
    }
    OstrelSettings reopened(OstrelSettings::openSettingsFile(path));
    EXPECT_EQ(reopened.transcriptionModel(), Model::multilingualSmall);
}
