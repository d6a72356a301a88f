#include "ModelHubServer.h"
#include "SpeechTestSupport.h"
#include "tests/engine/DiagnosticsTestSupport.h"

#include "speech/AudioTranscriberError.h"
#include "speech/DownloadCancelledError.h"
#include "speech/SpeechModelDownloader.h"
#include "speech/SpeechModelFileError.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

using Failure = AudioTranscriberError::DownloadFailure;

const QString kVariant = QStringLiteral("openai_whisper-base.en");
const QString kFile = QStringLiteral("ggml-base.en.bin");
const QString kPath = QStringLiteral("/ggerganov/whisper.cpp/resolve/main/ggml-base.en.bin");

enum class Outcome { succeeded, unavailable, cancelled, fileError, other };

Outcome outcomeOf(std::exception_ptr error) {
    if (!error)
        return Outcome::succeeded;
    try {
        std::rethrow_exception(error);
    } catch (const AudioTranscriberError& e) {
        return e.errorCode() == AudioTranscriberError::Code::modelUnavailable ? Outcome::unavailable : Outcome::other;
    } catch (const DownloadCancelledError&) {
        return Outcome::cancelled;
    } catch (const SpeechModelFileError&) {
        return Outcome::fileError;
    } catch (...) {
        return Outcome::other;
    }
}

// A model hub on 127.0.0.1, storage in a temporary folder and a downloader that expects the
// served file's hash.
struct DownloadFixture : StorageFixture {
    ModelHubServer hub;
    QNetworkAccessManager network;
    QByteArray served = ggmlBytes(300 * 1024, 1);
    QString expectedSha1 = sha1Hex(served);
    std::unique_ptr<SpeechModelDownloader> downloader;

    DownloadFixture() {
        network.setProxy(QNetworkProxy::NoProxy);
        downloader = std::make_unique<SpeechModelDownloader>(storage, network, hub.baseUrl(), [this](const QString& v) {
            return v == kVariant ? std::optional(ModelFileDescription{kFile, expectedSha1}) : std::nullopt;
        });
    }
    void serve(ModelHubServer::Response response) { hub.setResponse(kPath, response); }

    struct Result {
        bool finished = false;
        std::exception_ptr error;
        std::vector<double> progress;
        Outcome outcome() const { return outcomeOf(error); }
        // Why an unavailable model was not downloaded.
        std::optional<AudioTranscriberError::DownloadFailure> failure() const {
            try {
                if (error)
                    std::rethrow_exception(error);
            } catch (const AudioTranscriberError& e) {
                return e.downloadFailure();
            } catch (...) {
            }
            return std::nullopt;
        }
    };
    // Nothing listens there: what a computer without network meets.
    void goOffline() {
        downloader = std::make_unique<SpeechModelDownloader>(
            storage, network, QUrl(QStringLiteral("http://127.0.0.1:1")), [this](const QString&) {
                return std::optional(ModelFileDescription{kFile, expectedSha1});
            });
    }
    // Runs one download to its end; `duringProgress` may act on the running download.
    Result run(const QString& variant = kVariant,
               std::function<void(SpeechModelDownload&, double)> duringProgress = nullptr) {
        Result result;
        SpeechModelDownload* running = nullptr;
        auto download = downloader->downloadModel(
            variant,
            [&](double fraction) {
                result.progress.push_back(fraction);
                if (duringProgress)
                    duringProgress(*running, fraction);
            },
            [&](std::exception_ptr error) {
                result.finished = true;
                result.error = error;
            });
        running = download.get();
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.finished; }, 20000));
        return result;
    }
};

} // namespace

TEST(SpeechModelDownload, AGoodFileIsStoredOwnerOnlyAndRegistered) {
    DownloadFixture f;
    f.serve({200, f.served});
    const auto result = f.run();
    ASSERT_EQ(result.outcome(), Outcome::succeeded);
    const QString folder = f.expectedFolder(kVariant);
    EXPECT_EQ(f.storage.downloadedModelFolders().value(kVariant), folder);
    EXPECT_TRUE(f.storage.isModelDownloaded(kVariant));
    EXPECT_EQ(readFile(folder + "/" + kFile), f.served);
    EXPECT_EQ(QFileInfo(folder + "/" + kFile).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_TRUE(f.hiddenEntries(folder).isEmpty());
    ASSERT_FALSE(result.progress.empty());
    EXPECT_DOUBLE_EQ(result.progress.back(), 1.0);
}

TEST(SpeechModelDownload, ARedirectWithinTheLoopbackHubIsFollowed) {
    DownloadFixture f;
    f.serve({302, {}, {{"Location", "/cdn/blob/ggml-base.en.bin"}}});
    f.hub.setResponse(QStringLiteral("/cdn/blob/ggml-base.en.bin"), {200, f.served});
    ASSERT_EQ(f.run().outcome(), Outcome::succeeded);
    EXPECT_EQ(f.hub.requestCount(QStringLiteral("/cdn/blob/ggml-base.en.bin")), 1);
    EXPECT_TRUE(f.storage.isModelDownloaded(kVariant));
}

// Every way a re-download can fail, with a working model already installed: the download ends in
// the right error, leaves no staging file, and the installed model and its entry stay as they were.
TEST(SpeechModelDownload, FailuresLeaveTheInstalledModelIntact) {
    const struct {
        const char* name;
        std::function<void(DownloadFixture&)> arrange;
        Outcome outcome;
        // What the user is told.
        AudioTranscriberError::DownloadFailure failure;
    } cases[] = {
        {"404",
         [](DownloadFixture& f) {
             f.serve({404, "Entry not found"});
         },
         Outcome::unavailable, Failure::serverError},
        {"server error",
         [](DownloadFixture& f) {
             f.serve({500, "oops"});
         },
         Outcome::unavailable, Failure::serverError},
        {"truncated body",
         [](DownloadFixture& f) {
             f.serve({200, f.served, {}, f.served.size() / 2});
         },
         Outcome::unavailable, Failure::interrupted},
        {"bad hash", [](DownloadFixture& f) { f.expectedSha1 = sha1Hex("something else"); }, Outcome::unavailable,
         Failure::damagedFile},
        {"not a ggml file",
         [](DownloadFixture& f) {
             f.serve({200, QByteArray(4096, '<')});
         },
         Outcome::unavailable, Failure::damagedFile},
        {"empty body",
         [](DownloadFixture& f) {
             f.serve({200, {}});
         },
         Outcome::unavailable, Failure::damagedFile},
        {"redirect to plain HTTP elsewhere",
         [](DownloadFixture& f) {
             f.serve({302, {}, {{"Location", "http://example.invalid/ggml-base.en.bin"}}});
         },
         Outcome::unavailable, Failure::insecureAddress},
        {"offline", [](DownloadFixture& f) { f.goOffline(); }, Outcome::unavailable, Failure::offline},
        {"redirect loop",
         [](DownloadFixture& f) {
             f.serve({302, {}, {{"Location", kPath.toLatin1()}}});
         },
         Outcome::unavailable, Failure::serverError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFixture f;
        const QByteArray installed = ggmlBytes(2048, 99);
        const QString installedFile = f.install(kVariant, kFile, installed);
        f.serve({200, f.served});
        c.arrange(f);

        const auto result = f.run();
        EXPECT_EQ(result.outcome(), c.outcome);
        EXPECT_EQ(result.failure(), c.failure);
        EXPECT_EQ(readFile(installedFile), installed);
        EXPECT_EQ(f.storage.downloadedModelFolders().value(kVariant), f.expectedFolder(kVariant));
        EXPECT_TRUE(f.storage.isModelDownloaded(kVariant));
        EXPECT_TRUE(f.hiddenEntries(f.expectedFolder(kVariant)).isEmpty())
            << f.hiddenEntries(f.expectedFolder(kVariant)).join(", ").toStdString();
    }
}

TEST(SpeechModelDownload, AFailedFirstDownloadRegistersNothing) {
    DownloadFixture f;
    f.serve({200, f.served, {}, f.served.size() / 3});
    EXPECT_EQ(f.run().outcome(), Outcome::unavailable);
    EXPECT_TRUE(f.storage.downloadedModelFolders().isEmpty());
    EXPECT_FALSE(f.storage.isModelDownloaded(kVariant));
    EXPECT_FALSE(QFile::exists(f.expectedFolder(kVariant) + "/" + kFile));
    EXPECT_TRUE(f.hiddenEntries(f.expectedFolder(kVariant)).isEmpty());
}

TEST(SpeechModelDownload, CancellingInTheMiddleStopsTheTransferAndKeepsTheInstalledModel) {
    DownloadFixture f;
    const QByteArray installed = ggmlBytes(2048, 99);
    const QString installedFile = f.install(kVariant, kFile, installed);
    f.serve({200, f.served, {}, f.served.size() / 2, /*hold=*/true});

    bool sawPartialProgress = false;
    const auto result = f.run(kVariant, [&](SpeechModelDownload& download, double fraction) {
        if (fraction > 0 && fraction < 1) {
            sawPartialProgress = true;
            download.cancel();
        }
    });
    f.hub.closeHeld();
    EXPECT_TRUE(sawPartialProgress);
    EXPECT_EQ(result.outcome(), Outcome::cancelled);
    EXPECT_EQ(readFile(installedFile), installed);
    EXPECT_EQ(f.storage.downloadedModelFolders().value(kVariant), f.expectedFolder(kVariant));
    EXPECT_TRUE(f.hiddenEntries(f.expectedFolder(kVariant)).isEmpty());
}

TEST(SpeechModelDownload, ARedownloadReplacesTheInstalledFileOnlyOnceItChecksOut) {
    DownloadFixture f;
    const QString installedFile = f.install(kVariant, kFile, ggmlBytes(2048, 99));
    f.serve({200, f.served});
    ASSERT_EQ(f.run().outcome(), Outcome::succeeded);
    EXPECT_EQ(readFile(installedFile), f.served);
}

TEST(SpeechModelDownload, RefusedBeforeAnyNetworkActivity) {
    const struct {
        const char* name;
        QString variant;
        QUrl hub;
        bool breakStorage;
    } cases[] = {
        {"unknown variant", QStringLiteral("openai_whisper-tiny"), {}, false},
        {"plain HTTP hub that is not loopback", kVariant, QUrl(QStringLiteral("http://example.invalid")), false},
        {"no models folder", kVariant, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFixture f;
        f.serve({200, f.served});
        if (!c.hub.isEmpty())
            f.downloader = std::make_unique<SpeechModelDownloader>(f.storage, f.network, c.hub);
        TemporaryFolder brokenRoot;
        writeFile(brokenRoot.filePath(QStringLiteral("data")), "not a folder");
        SpeechModelStorage broken(*f.settings, brokenRoot.filePath(QStringLiteral("data")));
        if (c.breakStorage)
            f.downloader = std::make_unique<SpeechModelDownloader>(broken, f.network, f.hub.baseUrl());
        EXPECT_EQ(f.run(c.variant).outcome(), Outcome::unavailable);
        EXPECT_EQ(f.hub.requestCount(kPath), 0);
        EXPECT_TRUE(f.storage.downloadedModelFolders().isEmpty());
    }
}

// What a download leaves for the reporting service: its breadcrumbs, its trace and, for every way
// it can end badly, one failure report with the reason.
TEST(SpeechModelDownload, ADownloadIsTracedAndEveryFailureIsReported) {
    const QString started = QStringLiteral("Transcription model download started");
    const QString finished = QStringLiteral("Transcription model download finished");
    using Crumbs = QList<QPair<QString, QString>>;
    const Crumbs startedOnly{{started, QStringLiteral("started")}};
    const struct {
        const char* name;
        std::function<void(DownloadFixture&)> arrange;
        bool breakStorage;
        bool cancelPartWay;
        std::optional<QString> reason; // of the one failure report; none when nothing is reported
        Crumbs trail;
        std::optional<QString> traceStatus; // none when the download is not traced
    } cases[] = {
        {"succeeds", nullptr, false, false, std::nullopt,
         Crumbs{{started, QStringLiteral("started")}, {finished, QStringLiteral("succeeded")}}, QStringLiteral("ok")},
        {"the hub has no such file",
         [](DownloadFixture& f) {
             f.serve({404, "Entry not found"});
         },
         false, false, QStringLiteral("http_404"), startedOnly, QStringLiteral("internal_error")},
        {"the file is damaged", [](DownloadFixture& f) { f.expectedSha1 = sha1Hex("something else"); }, false, false,
         QStringLiteral("missing_artifacts"), startedOnly, QStringLiteral("internal_error")},
        {"the user stops it",
         [](DownloadFixture& f) {
             f.serve({200, f.served, {}, f.served.size() / 2, /*hold=*/true});
         },
         false, true, QStringLiteral("cancelled"), startedOnly, QStringLiteral("internal_error")},
        {"there is no models folder", nullptr, true, false, QStringLiteral("pastframe.audiotranscribererror"), Crumbs{},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFixture f;
        f.serve({200, f.served});
        if (c.arrange)
            c.arrange(f);
        TemporaryFolder brokenRoot;
        writeFile(brokenRoot.filePath(QStringLiteral("data")), "not a folder");
        SpeechModelStorage broken(*f.settings, brokenRoot.filePath(QStringLiteral("data")));
        if (c.breakStorage)
            f.downloader = std::make_unique<SpeechModelDownloader>(broken, f.network, f.hub.baseUrl());
        ReportingSession session;
        ASSERT_TRUE(session.isOn());

        f.run(kVariant, [&](SpeechModelDownload& download, double fraction) {
            if (c.cancelPartWay && fraction > 0 && fraction < 1)
                download.cancel();
        });
        f.hub.closeHeld();
        EXPECT_EQ(ReportingSession::trail().mid(0, c.trail.size()), c.trail);
        ASSERT_TRUE(session.delivered());

        const QList<QJsonObject> reports = session.failureReports();
        if (c.reason) {
            ASSERT_EQ(reports.size(), 1);
            EXPECT_EQ(ReportedFailure::of(reports.first()),
                      (ReportedFailure{QStringLiteral("transcription.model_download"), 3201, *c.reason}));
        } else {
            EXPECT_TRUE(reports.isEmpty());
        }
        const QList<QJsonObject> traces = session.transactions(QStringLiteral("transcription model download"));
        if (!c.traceStatus) {
            EXPECT_TRUE(traces.isEmpty());
            continue;
        }
        ASSERT_EQ(traces.size(), 1);
        EXPECT_EQ(traces.first().value("op").toString(), QStringLiteral("ostrel.network.transcription_model_download"));
        EXPECT_EQ(traces.first().value("status_name").toString(), *c.traceStatus);
        EXPECT_EQ(traces.first().value("data").toObject().value("provider").toString(), QStringLiteral("whisper"));
    }
}

TEST(SpeechModelDownload, DestroyingARunningDownloadCallsNothingAndLeavesNoStagingFile) {
    DownloadFixture f;
    f.serve({200, f.served, {}, f.served.size() / 2, true});
    bool completed = false;
    bool progressed = false;
    auto download = f.downloader->downloadModel(
        kVariant, [&](double) { progressed = true; }, [&](std::exception_ptr) { completed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return progressed; }, 20000));
    download.reset();
    f.hub.closeHeld();
    // Any callback the closed transfer could still cause lands by the time the hub sees it closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.hub.openConnections() == 0; }, 20000));
    EXPECT_FALSE(completed);
    EXPECT_TRUE(f.hiddenEntries(f.expectedFolder(kVariant)).isEmpty());
    EXPECT_TRUE(f.storage.downloadedModelFolders().isEmpty());
}

TEST(SpeechModelDownload, TheHubAddressComesFromTheEnvironment) {
    qunsetenv(SpeechModelDownloader::kHubEnvironmentVariable);
    EXPECT_EQ(SpeechModelDownloader::hubFromEnvironment(), QUrl(QStringLiteral("https://huggingface.co")));
    qputenv(SpeechModelDownloader::kHubEnvironmentVariable, "http://127.0.0.1:8123/");
    EXPECT_EQ(SpeechModelDownloader::hubFromEnvironment(), QUrl(QStringLiteral("http://127.0.0.1:8123/")));
    qunsetenv(SpeechModelDownloader::kHubEnvironmentVariable);
    EXPECT_EQ(SpeechModelDownloader::fileUrl(QUrl(QStringLiteral("https://huggingface.co/")), kFile),
              QUrl(QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.en.bin")));
}

// Removal
namespace {

struct RemovalFixture : DownloadFixture {
    QString repository() const { return SpeechModelStorage::repositoryFolder(base()); }
};

} // namespace

TEST(SpeechModelRemoval, RemovesEveryFolderOfTheVariantAndItsEntryOnly) {
    RemovalFixture f;
    f.install(QStringLiteral("openai_whisper-base"), QStringLiteral("ggml-base.bin"), ggmlBytes(64));
    f.install(kVariant, kFile, ggmlBytes(64));
    QDir().mkpath(f.repository() + "/openai_whisper-base-old");
    QDir().mkpath(f.repository() + "/openai_whisper-base_q5");

    f.downloader->deleteModel(QStringLiteral("openai_whisper-base"));
    EXPECT_FALSE(QFileInfo::exists(f.repository() + "/openai_whisper-base"));
    EXPECT_FALSE(QFileInfo::exists(f.repository() + "/openai_whisper-base-old"));
    EXPECT_FALSE(QFileInfo::exists(f.repository() + "/openai_whisper-base_q5"));
    EXPECT_TRUE(f.storage.isModelDownloaded(kVariant));
    EXPECT_EQ(f.storage.downloadedModelFolders().keys(), QStringList{kVariant});
}

TEST(SpeechModelRemoval, ARecordedFolderOutsideTheModelsFolderIsOnlyUnregistered) {
    RemovalFixture f;
    const QString outside = f.folder.filePath(QStringLiteral("precious"));
    writeFile(outside + "/" + kFile, ggmlBytes(64));
    writeFile(outside + "/notes.txt", "keep me");
    f.storage.markModelDownloaded(kVariant, outside);
    ASSERT_TRUE(f.storage.isModelDownloaded(kVariant));

    // Also when it is spelled as a path inside the models folder that climbs out of it.
    const QString climbing = f.repository() + "/../../../../../precious";
    f.storage.markModelDownloaded(QStringLiteral("openai_whisper-small"), climbing);

    f.downloader->deleteModel(kVariant);
    f.downloader->deleteModel(QStringLiteral("openai_whisper-small"));
    EXPECT_EQ(readFile(outside + "/notes.txt"), QByteArray("keep me"));
    EXPECT_TRUE(QFileInfo::exists(outside + "/" + kFile));
    EXPECT_TRUE(f.storage.downloadedModelFolders().isEmpty());
}

TEST(SpeechModelRemoval, ALinkInsideTheModelsFolderIsRemovedWithoutFollowingIt) {
    RemovalFixture f;
    const QString outside = f.folder.filePath(QStringLiteral("target"));
    writeFile(outside + "/keep.txt", "keep me");
    QDir().mkpath(f.repository());
    ASSERT_TRUE(QFile::link(outside, f.repository() + "/" + kVariant));
    f.storage.markModelDownloaded(kVariant, f.repository() + "/" + kVariant);

    f.downloader->deleteModel(kVariant);
    EXPECT_FALSE(QFileInfo(f.repository() + "/" + kVariant).isSymLink());
    EXPECT_EQ(readFile(outside + "/keep.txt"), QByteArray("keep me"));
}

TEST(SpeechModelRemoval, NothingOnDiskStillRemovesTheEntry) {
    RemovalFixture f;
    f.storage.markModelDownloaded(kVariant, f.expectedFolder(kVariant));
    f.downloader->deleteModel(kVariant);
    EXPECT_TRUE(f.storage.downloadedModelFolders().isEmpty());
}
