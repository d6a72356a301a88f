#include "FakeOnboardingPermissions.h"

#include "app/onboarding/OnboardingSymbol.h"
#include "app/onboarding/OnboardingWindow.h"
#include "engine/OstrelSettings.h"
#include "engine/base/AppInfo.h"
#include "settings/LoadingButton.h"
#include "speech/SpeechModelDownloader.h"
#include "speech/SpeechModelStorage.h"
#include "speech/TranscriptionModelCatalogue.h"
#include "tests/speech/ModelHubServer.h"
#include "tests/speech/SpeechTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualScheduler.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTest>
#include <cmath>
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

    QString path = QStringLiteral("/ggerganov/whisper.cpp/resolve/main/") +
                   Catalogue::modelFile(TranscriptionModel::englishBase).fileName;

    // `hub` overrides the address of the local server (a port nobody listens on stands for offline).
    explicit ModelFixture(OstrelSettings& settings, std::optional<QUrl> hubAddress = std::nullopt) {
        network.setProxy(QNetworkProxy::NoProxy);
        hub.setResponse(path, {200, body});
        downloader = std::make_unique<SpeechModelDownloader>(storage, network, hubAddress.value_or(hub.baseUrl()),
                                                             [this](const QString& v) {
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
        EXPECT_TRUE(window.finishNoteText().isEmpty()) << page.screenshot;
        saveScreenshot(window, QString::fromLatin1(page.screenshot));
        EXPECT_EQ(window.secondaryButton().isVisible(), page.step == OnboardingStep::accessibility ||
                                                            page.step == OnboardingStep::microphone ||
                                                            page.step == OnboardingStep::notifications)
            << page.screenshot;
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
    // Finishing turns Open on Login on: said where the user sees it before pressing Finish.
    EXPECT_TRUE(window.finishNoteText().contains(QStringLiteral("Open on Login")))
        << window.finishNoteText().toStdString();
    EXPECT_TRUE(window.instructionsText().isEmpty());
    saveScreenshot(window, QStringLiteral("7-model"));
    click();
    EXPECT_EQ(button.text(), QString::fromUtf8("Downloading… 0%"));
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

// One set of drawings in one colour: no page borrows a theme's or the style's icon (a red stop sign,
// a reload arrow) for want of a name.
TEST(OnboardingSymbols, EveryPageSymbolHasItsOwnDrawingInTheGivenColourOnly) {
    QSet<QString> used;
    for (OnboardingStep step : kOnboardingSteps) {
        used << OnboardingContent::headerSymbol(step);
        for (const OnboardingInfoRow& row : OnboardingContent::stepRows(step))
            used << row.symbolName;
    }
    const QStringList drawn = OnboardingSymbol::names();
    const QColor accent(0x1f, 0x6f, 0xd0);
    QSet<QByteArray> pictures;
    for (const QString& name : used) {
        EXPECT_TRUE(drawn.contains(name)) << name.toStdString();
        const QImage image = OnboardingSymbol::draw(name, 32, accent, 2.0).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(64, 64));
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = QColor::fromRgba(image.pixel(x, y));
                if (pixel.alpha() < 128)
                    continue;
                ++inked;
                EXPECT_LE(std::abs(pixel.red() - accent.red()) + std::abs(pixel.green() - accent.green()) +
                              std::abs(pixel.blue() - accent.blue()),
                          12)
                    << name.toStdString();
            }
        EXPECT_GT(inked, 60) << name.toStdString() << " draws (almost) nothing";
        pictures << QByteArray(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes()));
    }
    EXPECT_EQ(pictures.size(), used.size()) << "two symbols share a drawing";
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

namespace {

// The onboarding opened straight on its model step, over the real model manager.
struct ModelStep {
    TemporaryFolder home;
    OstrelSettings settings{
        std::make_unique<QSettings>(home.filePath(QStringLiteral("settings.conf")), QSettings::IniFormat)};
    ModelFixture models;
    FakeOnboardingPermissions permissions;
    // The window's once-a-second poll runs only when a test asks: with every permission granted,
    // a poll in the middle of a walk would move past a granted step on its own.
    ManualScheduler scheduler;
    std::unique_ptr<OnboardingWindow> window;
    int recordingStarts = 0;

    explicit ModelStep(std::optional<QUrl> hubAddress = std::nullopt) : models(settings, hubAddress) {
        for (auto& [kind, granted] : permissions.granted)
            granted = true;
        window = std::make_unique<OnboardingWindow>(
            OnboardingFlow::Dependencies{
                settings, OnboardingModelAccess::of(*models.manager), permissions,
                LoginItem({home.filePath(QStringLiteral("autostart")), QCoreApplication::applicationFilePath()}),
                [] {}},
            models.manager.get(), &scheduler);
        QObject::connect(window.get(), &OnboardingWindow::onboardingFinished, [this] { ++recordingStarts; });
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        while (window->flow().step() != OnboardingStep::model && !window->flow().isFinished()) {
            window->flow().performPrimaryAction();
            permissions.deliverAll();
            QApplication::processEvents();
        }
    }
    LoadingButton& button() { return window->primaryButton(); }
    void click(QPushButton& target) {
        QTest::mouseClick(&target, Qt::LeftButton);
        QApplication::processEvents();
    }
    bool waitForFailure() {
        return QTest::qWaitFor([&] { return models.manager->activeDownloadFailed(); }, 20000);
    }
};

} // namespace

// Offline: the page says so, offers Retry, and Set Up Later finishes onboarding without a model;
// screen recording starts all the same, audio stays off.
TEST(OnboardingModelStep, OfflineShowsTheReasonAndCanBeFinishedWithoutTranscription) {
    ModelStep page(QUrl(QStringLiteral("http://127.0.0.1:1")));
    ASSERT_EQ(page.window->flow().step(), OnboardingStep::model);
    EXPECT_EQ(page.window->secondaryButton().text(), QStringLiteral("Set Up Later"));
    page.click(page.button());
    ASSERT_TRUE(page.waitForFailure());
    QApplication::processEvents();
    EXPECT_EQ(page.button().text(), QStringLiteral("Retry Download"));
    EXPECT_TRUE(page.button().isEnabled());
    EXPECT_TRUE(page.window->instructionsText().contains(QStringLiteral("could not be reached")))
        << page.window->instructionsText().toStdString();
    saveScreenshot(*page.window, QStringLiteral("8-model-offline"));

    page.click(page.button()); // Retry: still offline, still told
    EXPECT_TRUE(page.button().text().startsWith(QString::fromUtf8("Downloading…")));
    ASSERT_TRUE(page.waitForFailure());

    ASSERT_TRUE(page.window->secondaryButton().isVisible());
    EXPECT_EQ(page.window->secondaryButton().text(), QStringLiteral("Set Up Later"));
    LogCapture log;
    page.click(page.window->secondaryButton());
    // No model was ever there: the log speaks of none being deleted or unmarked.
    const QStringList said = log.eventsThatMatter();
    EXPECT_TRUE(said.filter(QStringLiteral("Whisper model"))
                    .filter(QRegularExpression(QStringLiteral("Deleted|Unmarked")))
                    .isEmpty())
        << said.join('|').toStdString();
    EXPECT_TRUE(page.settings.onboardingCompleted());
    EXPECT_FALSE(page.settings.recordAudioEnabled());
    EXPECT_EQ(page.recordingStarts, 1);
    EXPECT_FALSE(page.window->isVisible());
    EXPECT_FALSE(page.models.manager->activeDownload()) << "the failure is not carried over to Settings";
}

// A transfer under way shows its percentage and can be stopped; a file that does not match its
// checksum is reported as such, not as a network problem.
TEST(OnboardingModelStep, ShowsProgressCanBeCancelledAndNamesAChecksumFailure) {
    ModelStep page;
    page.models.hub.setResponse(page.models.path,
                                {200, page.models.body, {}, page.models.body.size() / 2, /*hold=*/true});
    page.click(page.button());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.models.manager->activeDownloadProgress() >= 0.5; }, 20000));
    QApplication::processEvents();
    EXPECT_EQ(page.button().text(), QString::fromUtf8("Downloading… 50%"));
    EXPECT_FALSE(page.button().isEnabled());
    EXPECT_EQ(page.window->secondaryButton().text(), QStringLiteral("Cancel"));
    saveScreenshot(*page.window, QStringLiteral("8b-model-downloading"));

    page.click(page.window->secondaryButton());
    page.models.hub.closeHeld();
    EXPECT_FALSE(page.models.manager->activeDownload());
    EXPECT_EQ(page.button().text(), QStringLiteral("Download 145 MB"));
    EXPECT_FALSE(page.settings.onboardingCompleted());

    page.models.hub.setResponse(page.models.path, {200, ggmlBytes(256 * 1024, 9)}); // not the published file
    page.click(page.button());
    ASSERT_TRUE(page.waitForFailure());
    QApplication::processEvents();
    EXPECT_TRUE(page.window->instructionsText().contains(QStringLiteral("checksum")))
        << page.window->instructionsText().toStdString();
    EXPECT_FALSE(page.window->instructionsText().contains(QStringLiteral("online")));
    EXPECT_EQ(page.button().text(), QStringLiteral("Retry Download"));
    saveScreenshot(*page.window, QStringLiteral("8c-model-failed-checksum"));

    page.models.hub.setResponse(page.models.path, {200, page.models.body});
    page.click(page.button());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.models.manager->activeDownload(); }, 20000));
    EXPECT_EQ(page.button().text(), QStringLiteral("Finish"));
    EXPECT_FALSE(page.window->secondaryButton().isVisible());
}

// Without an accessibility bus the step says what to install and can be skipped.
TEST(OnboardingWindow, TheAccessibilityStepSaysWhatToInstallAndCanBeSkipped) {
    TemporaryFolder home;
    OstrelSettings settings(
        std::make_unique<QSettings>(home.filePath(QStringLiteral("settings.conf")), QSettings::IniFormat));
    ModelFixture models(settings);
    FakeOnboardingPermissions permissions;
    permissions.granted[PermissionKind::screenRecording] = true;
    OnboardingWindow window(
        {settings, OnboardingModelAccess::of(*models.manager), permissions,
         LoginItem({home.filePath(QStringLiteral("autostart")), QCoreApplication::applicationFilePath()}), [] {}},
        models.manager.get());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    while (window.flow().step() != OnboardingStep::accessibility) {
        window.flow().performPrimaryAction();
        permissions.deliverAll();
    }
    QApplication::processEvents();
    EXPECT_EQ(window.secondaryButton().text(), QStringLiteral("Skip"));
    QTest::mouseClick(&window.primaryButton(), Qt::LeftButton); // refused: no bus
    permissions.deliverAll();
    QApplication::processEvents();
    EXPECT_TRUE(window.instructionsText().contains(QStringLiteral("at-spi2-core")));
    saveScreenshot(window, QStringLiteral("4b-accessibility-refused"));
    QTest::mouseClick(&window.secondaryButton(), Qt::LeftButton);
    permissions.deliverAll();
    EXPECT_EQ(window.flow().step(), OnboardingStep::microphone);
}

namespace {

// WCAG contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// Every page, in a light and a dark palette: the symbols stand out from the window (a palette's
// accent can be as dark as a dark window) and the text is the palette's own.
TEST(OnboardingWindow, EveryPageReadsInALightAndADarkPalette) {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x30));
    dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x40));
    dark.setColor(QPalette::ButtonText, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::Highlight, QColor(0x1c, 0x3f, 0x7a)); // a dark accent, as some themes have
    const std::vector<std::pair<QString, QPalette>> palettes{{QStringLiteral("light"), QApplication::palette()},
                                                             {QStringLiteral("dark"), dark}};
    for (const auto& [name, palette] : palettes) {
        ModelStep onboarding; // every permission granted: each press moves on
        OnboardingWindow& window = *onboarding.window;
        window.setPalette(palette);
        window.flow().restart();
        onboarding.permissions.deliverAll();
        for (OnboardingStep step : kOnboardingSteps) {
            ASSERT_EQ(window.flow().step(), step) << name.toStdString();
            QApplication::processEvents();
            const QImage page = window.grab().toImage();
            // The header symbol sits in the middle of the top 80 pixels.
            double best = 0;
            for (int y = 8; y < 80; ++y)
                for (int x = 240; x < 320; ++x)
                    best = std::max(best, contrast(page.pixelColor(x, y), palette.color(QPalette::Window)));
            EXPECT_GE(best, 4.0) << name.toStdString() << " " << onboardingStepTitle(step).toStdString();
            saveScreenshot(window, name + QStringLiteral("-") + QString::number(int(step)));
            if (step != OnboardingStep::model) {
                window.flow().performPrimaryAction();
                onboarding.permissions.deliverAll();
            }
        }
    }
}
