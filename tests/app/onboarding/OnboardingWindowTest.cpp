#include "FakeOnboardingPermissions.h"

#include "settings/LoadingButton.h"
#include "app/onboarding/OnboardingWindow.h"
#include "capture/speech/SpeechModelDownloader.h"
#include "capture/speech/SpeechModelStorage.h"
#include "capture/speech/TranscriptionModelCatalogue.h"
#include "engine/AppInfo.h"
#include "engine/OstrelSettings.h"
#include "tests/capture/speech/ModelHubServer.h"
#include "tests/capture/speech/SpeechTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTest>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;
namespace Catalogue = pastframe::TranscriptionModelCatalogue;

namespace {

// Screenshots land next to the test executable's working folder, one per step.
QString screenshotFolder() {
    const QString folder = QDir::current().filePath(QStringLiteral("onboarding-screenshots"));
    QDir().mkpath(folder);
    return folder;
}

void saveScreenshot(QWidget& window, const QString& name) {
    QApplication::processEvents();
    const QImage image = window.grab().toImage();
    EXPECT_EQ(image.size(), QSize(560, 460)) << name.toStdString();
    EXPECT_TRUE(image.save(screenshotFolder() + QLatin1Char('/') + name + QStringLiteral(".png")))
        << name.toStdString();
}

// The real model manager over real storage, downloading from a hub on 127.0.0.1.
struct ModelFixture : StorageFixture {
    ModelHubServer hub;
    QNetworkAccessManager network;
    QByteArray body = ggmlBytes(256 * 1024, 3);
    std::unique_ptr<SpeechModelDownloader> downloader;
    std::unique_ptr<TranscriptionModelManager> manager;

    explicit ModelFixture(OstrelSettings& settings) {
        network.setProxy(QNetworkProxy::NoProxy);
        const auto file = Catalogue::modelFile(TranscriptionModel::englishBase);
        hub.setResponse(QStringLiteral("/ggerganov/whisper.cpp/resolve/main/") + file.fileName, {200, body});
        downloader = std::make_unique<SpeechModelDownloader>(storage, network, hub.baseUrl(), [this](const QString& v) {
            auto description = Catalogue::modelFileForVariant(v);
            if (description)
                description->sha1 = sha1Hex(body);
            return description;
        });
        manager = std::make_unique<TranscriptionModelManager>(TranscriptionModelSelection::of(settings), nullptr,
                                                              storage, *downloader);
    }
};

} // namespace

TEST(OnboardingWindow, AWalkThroughEveryStepCompletesOnboardingAndStartsRecording) {
    TemporaryFolder home;
    OstrelSettings settings(
        std::make_unique<QSettings>(home.filePath(QStringLiteral("settings.conf")), QSettings::IniFormat));
    ModelFixture models(settings);
    FakeOnboardingPermissions permissions;
    int warmUps = 0;
    const QString autostart = home.filePath(QStringLiteral("config/autostart"));
    OnboardingWindow window({settings, OnboardingModelAccess::of(*models.manager), permissions,
                             LoginItem({autostart, QCoreApplication::applicationFilePath()}), [&] { ++warmUps; }},
                            models.manager.get());
    int recordingStarts = 0;
    QObject::connect(&window, &OnboardingWindow::onboardingFinished, [&] { ++recordingStarts; });

    EXPECT_EQ(window.windowTitle(), QStringLiteral("Set Up ") + AppInfo::displayName());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    permissions.deliverAll();
    LoadingButton& button = window.primaryButton();
    auto click = [&] {
        QTest::mouseClick(&button, Qt::LeftButton);
        permissions.deliverAll();
        QApplication::processEvents();
    };

    struct Page {
        OnboardingStep step;
        const char* title;
        const char* screenshot;
    };
    const Page pages[] = {
        {OnboardingStep::intro, "Get Started", "1-intro"},
        {OnboardingStep::privacy, "Continue", "2-privacy"},
        {OnboardingStep::screenRecording, "Request Access", "3-screen-recording"},
        {OnboardingStep::accessibility, "Request Access", "4-accessibility"},
        {OnboardingStep::microphone, "Request Access", "5-microphone"},
        {OnboardingStep::notifications, "Request Access", "6-notifications"},
    };
    for (const Page& page : pages) {
        ASSERT_EQ(window.flow().step(), page.step) << page.screenshot;
        EXPECT_EQ(button.text(), QString::fromUtf8(page.title)) << page.screenshot;
        saveScreenshot(window, QString::fromLatin1(page.screenshot));
        if (page.step == OnboardingStep::microphone) {
            // Refused first: the page tells the user what to do, the button does not ask again.
            click();
            EXPECT_EQ(window.flow().step(), OnboardingStep::microphone);
            EXPECT_EQ(window.instructionsText(), OnboardingContent::instructions(OnboardingStep::microphone));
            saveScreenshot(window, QStringLiteral("5b-microphone-refused"));
        }
        if (auto kind = permissionOfStep(page.step))
            permissions.granted[*kind] = true;
        click();
    }

    ASSERT_EQ(window.flow().step(), OnboardingStep::model);
    EXPECT_EQ(button.text(), QStringLiteral("Download 145 MB"));
    EXPECT_TRUE(window.instructionsText().isEmpty());
    saveScreenshot(window, QStringLiteral("7-model"));
    click();
    EXPECT_EQ(button.text(), QString::fromUtf8("Downloading…"));
    EXPECT_FALSE(button.isEnabled());
    EXPECT_TRUE(button.isLoading());
    saveScreenshot(window, QStringLiteral("7b-model-downloading"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !models.manager->activeDownload(); }, 20000));
    EXPECT_EQ(models.hub.requestCount(QStringLiteral("/ggerganov/whisper.cpp/resolve/main/") +
                                      Catalogue::modelFile(TranscriptionModel::englishBase).fileName),
              1);
    EXPECT_EQ(button.text(), QStringLiteral("Finish"));
    EXPECT_TRUE(button.isEnabled());
    saveScreenshot(window, QStringLiteral("7c-model-downloaded"));

    click();
    EXPECT_TRUE(settings.onboardingCompleted());
    EXPECT_TRUE(QFileInfo::exists(autostart + QStringLiteral("/com.tovermil.Pastframe.desktop")));
    EXPECT_EQ(recordingStarts, 1);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(warmUps, 1);
}

TEST(LoadingButton, SpinsAndIgnoresPressesOnlyWhileLoading) {
    QWidget parent;
    LoadingButton button(QStringLiteral("Delete All Data"), &parent);
    int presses = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++presses; });
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    button.setLoading(true);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_FALSE(button.icon().isNull());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(presses, 0);

    button.setLoading(false);
    EXPECT_TRUE(button.isEnabled());
    EXPECT_TRUE(button.icon().isNull());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(presses, 1);

    // After loading it follows its surroundings again.
    parent.setEnabled(false);
    button.setLoading(true);
    button.setLoading(false);
    EXPECT_FALSE(button.isEnabled());
    parent.setEnabled(true);
    EXPECT_TRUE(button.isEnabled());
}
