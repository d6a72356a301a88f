#include "timeline/model/TimelineAppVisualCache.h"
#include "timeline/model/TimelineAppColorsFile.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeApplicationLocator.h"
#include "tests/support/TemporaryFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pastframe;
using pastframe::testing::FakeApplicationLocator;

namespace {

QImage solidIcon(QColor color, int side = 32) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

void settle(TimelineAppVisualCache& cache) {
    cache.waitForBackgroundWork();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

struct Fixture {
    pastframe::testing::TemporaryFolder folder;
    explicit Fixture(bool withFile = true)
        : locator(std::make_shared<FakeApplicationLocator>()),
          path(folder.filePath("data/com.tovermil.Pastframe/TimelineAppColors.json")) {
        if (withFile)
            filePath = path;
    }
    std::unique_ptr<TimelineAppVisualCache> make() {
        return std::make_unique<TimelineAppVisualCache>(TimelineAppVisualCache::Options{locator, filePath});
    }
    std::shared_ptr<FakeApplicationLocator> locator;
    QString path;
    std::optional<QString> filePath;
};

TimelineAppIdentity identity(const QString& bundle) {
    return {QStringLiteral("Name"), bundle};
}

TEST(TimelineAppVisualCache, IconLoadsOnceAndRaisesTheRevision) {
    Fixture fx;
    fx.locator->install("org.example.Red", solidIcon(Qt::red));
    auto cache = fx.make();
    EXPECT_TRUE(cache->icon(std::nullopt).isNull());
    settle(*cache);
    EXPECT_EQ(fx.locator->lookups(), 0) << "no identifier starts nothing";

    fx.locator->closeGate();
    EXPECT_TRUE(cache->icon(QString("org.example.Red")).isNull());
    EXPECT_TRUE(cache->icon(QString("org.example.Red")).isNull());
    fx.locator->openGate();
    ASSERT_TRUE(pastframe::testing::pumpUntil([&] { return cache->revision() == 1; }));
    EXPECT_EQ(fx.locator->lookups(), 1);
    EXPECT_EQ(cache->icon(QString("org.example.Red")).pixelColor(1, 1), QColor(Qt::red));
    settle(*cache);
    EXPECT_EQ(cache->revision(), 1u);
}

TEST(TimelineAppVisualCache, AMissingApplicationIsRememberedAndRaisesNothing) {
    Fixture fx;
    auto cache = fx.make();
    for (int call = 0; call < 3; ++call) {
        EXPECT_TRUE(cache->icon(QString("not.installed")).isNull());
        settle(*cache);
    }
    EXPECT_EQ(fx.locator->lookups(), 1);
    EXPECT_EQ(cache->revision(), 0u);

    cache->prefetch({"not.installed"});
    EXPECT_TRUE(cache->prepareVisuals({"not.installed"}).isFinished());
    settle(*cache);
    EXPECT_EQ(fx.locator->lookups(), 1);
    EXPECT_EQ(cache->revision(), 0u);
    EXPECT_EQ(cache->segmentColor(identity("not.installed")), TimelineAppVisualCache::paletteColor("not.installed"));
    EXPECT_FALSE(QFile::exists(fx.path));
}

TEST(TimelineAppVisualCache, ALookupThatThrowsIsLoggedAndNeitherEndsTheProgramNorRepeats) {
    Fixture fx;
    fx.locator->install("org.example.Red", solidIcon(Qt::red));
    fx.locator->failLookups();
    auto cache = fx.make();
    for (int call = 0; call < 3; ++call) {
        EXPECT_TRUE(cache->icon(QString("org.example.Red")).isNull());
        settle(*cache);
    }
    EXPECT_EQ(fx.locator->lookups(), 1) << "a failed lookup is not asked again at every paint";

    cache->prefetch({"org.example.Other"});
    settle(*cache);
    EXPECT_EQ(cache->revision(), 0u);
    EXPECT_EQ(cache->segmentColor(identity("org.example.Other")),
              TimelineAppVisualCache::paletteColor("org.example.Other"));
}

TEST(TimelineAppVisualCache, PrefetchComputesStoresAndPublishesColours) {
    Fixture fx;
    fx.locator->install("red.app", solidIcon(Qt::red));
    fx.locator->install("blue.app", solidIcon(Qt::blue));
    fx.locator->install("clear.app", solidIcon(Qt::transparent));
    auto cache = fx.make();
    EXPECT_EQ(cache->segmentColor(identity("red.app")), TimelineAppVisualCache::paletteColor("red.app"));

    cache->prefetch({"red.app", "blue.app", "clear.app"});
    ASSERT_TRUE(pastframe::testing::pumpUntil([&] { return cache->revision() == 1; }));
    EXPECT_EQ(cache->segmentColor(identity("red.app")), QColor(Qt::red));
    EXPECT_EQ(cache->segmentColor(identity("blue.app")), QColor(Qt::blue));
    EXPECT_EQ(cache->segmentColor(identity("clear.app")), TimelineAppVisualCache::paletteColor("clear.app"))
        << "a transparent icon gives no colour";
    EXPECT_FALSE(cache->icon(QString("red.app")).isNull()) << "the icon came with the colour";

    const auto stored = TimelineAppColorsFile(fx.path).read();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 2);
    EXPECT_EQ(stored->value("red.app").red, 1.0);
    EXPECT_EQ(stored->value("red.app").source.appPath, "/usr/share/applications/red.app.desktop");
    EXPECT_EQ(stored->value("red.app").source.modificationTime, 1'700'000'000.5);

    const int lookups = fx.locator->lookups();
    cache->prefetch({"red.app", "blue.app"});
    settle(*cache);
    EXPECT_EQ(fx.locator->lookups(), lookups) << "known colours start nothing";
    EXPECT_EQ(cache->revision(), 1u);
}

TEST(TimelineAppVisualCache, PrepareLoadsWithoutRaisingTheRevision) {
    Fixture fx(false);
    fx.locator->install("green.app", solidIcon(Qt::green));
    auto cache = fx.make();
    QFuture<void> prepared = cache->prepareVisuals({"green.app"});
    prepared.waitForFinished();
    EXPECT_EQ(cache->segmentColor(identity("green.app")), QColor(Qt::green));
    settle(*cache);
    EXPECT_EQ(cache->revision(), 0u);
}

TEST(TimelineAppVisualCache, AnApplicationWithoutItsOwnIconShowsTheGenericOneInItsPaletteColour) {
    Fixture fx;
    fx.locator->install("iconless.app", QImage());
    auto cache = fx.make();
    cache->icon(QString("iconless.app"));
    ASSERT_TRUE(pastframe::testing::pumpUntil([&] { return cache->revision() == 1; }));
    EXPECT_FALSE(cache->icon(QString("iconless.app")).isNull());
    cache->prepareVisuals({"iconless.app"}).waitForFinished();
    EXPECT_EQ(cache->segmentColor(identity("iconless.app")), TimelineAppVisualCache::paletteColor("iconless.app"));
}

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

TEST(TimelineAppVisualCache, StoredColoursAreUsedAndKeptWhenSaving) {
    Fixture fx;
    writeFile(fx.path, R"({"stored.app":{"red":0.25,"green":0.5,"blue":0.75,"source":{"appPath":"/x.desktop"}},
                           "bad.app":{"red":1.5,"green":0,"blue":0,"source":{"appPath":"/y.desktop"}}})");
    fx.locator->install("stored.app", solidIcon(Qt::red));
    fx.locator->install("bad.app", solidIcon(Qt::blue));
    fx.locator->install("new.app", solidIcon(Qt::green));
    auto cache = fx.make();
    EXPECT_EQ(cache->segmentColor(identity("stored.app")), QColor::fromRgbF(0.25f, 0.5f, 0.75f));
    EXPECT_EQ(cache->segmentColor(identity("bad.app")), TimelineAppVisualCache::paletteColor("bad.app"))
        << "an out-of-range entry is left out alone";

    cache->prefetch({"stored.app", "bad.app", "new.app"});
    ASSERT_TRUE(pastframe::testing::pumpUntil([&] { return cache->revision() == 1; }));
    EXPECT_EQ(cache->segmentColor(identity("stored.app")), QColor::fromRgbF(0.25f, 0.5f, 0.75f))
        << "a stored colour is never recomputed";
    EXPECT_EQ(cache->segmentColor(identity("bad.app")), QColor(Qt::blue));
    const auto stored = TimelineAppColorsFile(fx.path).read();
    ASSERT_TRUE(stored);
    EXPECT_EQ(QSet<QString>(stored->keyBegin(), stored->keyEnd()), (QSet<QString>{"stored.app", "bad.app", "new.app"}));
}

// "Delete All Data": the colours name the applications recorded, so they go with the history, in
// the file and in memory; a load that was running then brings nothing of that history back.
TEST(TimelineAppVisualCache, ForgettingTheApplicationsRemovesTheFileAndWhatALoadStillFinds) {
    Fixture fx;
    writeFile(fx.path, R"({"stored.app":{"red":0.25,"green":0.5,"blue":0.75,"source":{"appPath":"/x.desktop"}}})");
    fx.locator->install("stored.app", solidIcon(Qt::red));
    fx.locator->install("red.app", solidIcon(Qt::red));
    fx.locator->install("late.app", solidIcon(Qt::blue));
    auto cache = fx.make();
    cache->prefetch({"red.app"});
    ASSERT_TRUE(pastframe::testing::pumpUntil([&] { return cache->revision() == 1; }));
    ASSERT_EQ(cache->segmentColor(identity("stored.app")), QColor::fromRgbF(0.25f, 0.5f, 0.75f));

    // A load held inside the locator while the history goes.
    fx.locator->closeGate();
    cache->prefetch({"late.app"});
    cache->forgetApplications();
    EXPECT_FALSE(QFile::exists(fx.path)) << "the colours file is left";
    EXPECT_GT(cache->revision(), 1u) << "the views are not told to draw again";
    for (const char* app : {"stored.app", "red.app"})
        EXPECT_EQ(cache->segmentColor(identity(app)), TimelineAppVisualCache::paletteColor(app)) << app;
    fx.locator->openGate();
    settle(*cache);
    EXPECT_EQ(cache->segmentColor(identity("late.app")), TimelineAppVisualCache::paletteColor("late.app"));
    EXPECT_FALSE(QFile::exists(fx.path)) << "the running load wrote the file again";

    // Applications met afterwards are kept as before, and only they.
    cache->prefetch({"late.app"});
    ASSERT_TRUE(
        pastframe::testing::pumpUntil([&] { return cache->segmentColor(identity("late.app")) == QColor(Qt::blue); }));
    settle(*cache);
    const auto stored = TimelineAppColorsFile(fx.path).read();
    ASSERT_TRUE(stored);
    EXPECT_EQ(QSet<QString>(stored->keyBegin(), stored->keyEnd()), QSet<QString>{"late.app"});
}

TEST(TimelineAppColorsFile, DecodeTable) {
    struct Case {
        const char* name;
        QByteArray json;
        std::optional<QStringList> keys; // absent: the whole file is rejected
    };
    const QByteArray good = R"("g":{"red":0,"green":1,"blue":0.5,"source":{"appPath":"/g"}})";
    const std::vector<Case> cases{
        {"good", "{" + good + "}", QStringList{"g"}},
        {"optional members",
         R"({"g":{"red":0,"green":0,"blue":0,"source":{"appPath":"/g","modificationTime":12.5,"version":"3"}}})",
         QStringList{"g"}},
        {"other members ignored", R"({"g":{"red":0,"green":0,"blue":0,"alpha":7,"source":{"appPath":"/g","x":1}}})",
         QStringList{"g"}},
        {"negative component drops the entry",
         "{" + good + R"(,"n":{"red":-0.1,"green":0,"blue":0,"source":{"appPath":"/n"}}})", QStringList{"g"}},
        {"huge component drops the entry",
         "{" + good + R"(,"h":{"red":1e999,"green":0,"blue":0,"source":{"appPath":"/h"}}})", QStringList{"g"}},
        {"null component (NaN elsewhere) drops the entry",
         "{" + good + R"(,"z":{"red":null,"green":0,"blue":0,"source":{"appPath":"/z"}}})", QStringList{"g"}},
        {"tiny component is zero", R"({"t":{"red":1e-999,"green":0,"blue":0,"source":{"appPath":"/t"}}})",
         QStringList{"t"}},
        {"missing source rejects the file", "{" + good + R"(,"m":{"red":0,"green":0,"blue":0}})", std::nullopt},
        {"string component rejects the file",
         "{" + good + R"(,"s":{"red":"0","green":0,"blue":0,"source":{"appPath":"/s"}}})", std::nullopt},
        {"wrong version type rejects the file",
         R"({"v":{"red":0,"green":0,"blue":0,"source":{"appPath":"/v","version":3}}})", std::nullopt},
        {"not an object", "[1,2]", std::nullopt},
        {"not JSON", "{red", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto decoded = TimelineAppColorsFile::decode(c.json);
        ASSERT_EQ(decoded.has_value(), c.keys.has_value()) << c.name;
        if (decoded) {
            QStringList keys = decoded->keys();
            keys.sort();
            EXPECT_EQ(keys, *c.keys) << c.name;
        }
    }
}

TEST(TimelineAppColorsFile, RoundTripsAndNeverGoesBackInTime) {
    pastframe::testing::TemporaryFolder folder;
    TimelineAppColorsFile file(folder.filePath("a/b/TimelineAppColors.json"));
    TimelineAppColorTable newer{{"x", {0.1, 0.2, 0.3, {"/x", 5.0, QString("1.2")}}},
                                {"y", {1, 1, 1, {"/y", std::nullopt, std::nullopt}}}};
    TimelineAppColorTable older{{"x", {0.1, 0.2, 0.3, {"/x", 5.0, QString("1.2")}}}};
    file.write(newer, 2);
    file.write(older, 1);
    EXPECT_EQ(file.read(), newer);
    const QJsonObject y = QJsonDocument::fromJson(TimelineAppColorsFile::encode(newer)).object()["y"].toObject();
    EXPECT_FALSE(y["source"].toObject().contains("version")) << "absent members are left out";

    TimelineAppColorsFile nowhere(std::nullopt);
    nowhere.write(newer, 1);
    EXPECT_FALSE(nowhere.read());
}

TEST(TimelineAppColorsFile, IsWrittenForTheOwnerOnlyWhateverTheUmaskOrAnOlderFile) {
    pastframe::testing::TemporaryFolder folder;
    const mode_t previousMask = ::umask(022);
    const QString created = folder.filePath("data/com.tovermil.Pastframe/TimelineAppColors.json");
    TimelineAppColorsFile fresh(created);
    fresh.write({{"x", {0.1, 0.2, 0.3, {"/x", 5.0, QString("1.2")}}}}, 1);

    // A file an older version left readable by everyone is tightened by the next write.
    const QString older = folder.filePath("older/TimelineAppColors.json");
    ASSERT_TRUE(QDir().mkpath(folder.filePath("older")));
    {
        QFile file(older);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}");
    }
    ASSERT_TRUE(QFile::setPermissions(older, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                                 QFileDevice::ReadOther));
    TimelineAppColorsFile rewritten(older);
    rewritten.write({{"y", {1, 1, 1, {"/y", std::nullopt, std::nullopt}}}}, 1);
    ::umask(previousMask);

    const auto mode = [](const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0xFFFFu;
    };
    EXPECT_EQ(mode(created), 0600u);
    EXPECT_EQ(mode(QFileInfo(created).absolutePath()), 0700u) << "the folder it had to make";
    EXPECT_EQ(mode(older), 0600u);
    ASSERT_TRUE(rewritten.read());
    EXPECT_TRUE(rewritten.read()->contains("y"));
}

TEST(TimelineAppVisualCache, AverageIconColour) {
    // Even columns red, odd columns blue: a 24-wide icon is sampled every 2nd column, a 23-wide one
    // in every column.
    const auto striped = [](int width) {
        QImage image(width, 4, QImage::Format_ARGB32);
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < 4; ++y)
                image.setPixel(x, y, x % 2 ? qRgb(0, 0, 255) : qRgb(255, 0, 0));
        return image;
    };
    EXPECT_EQ(TimelineAppVisualCache::averageIconColor(striped(24)), QColor(Qt::red));
    const QColor mixed = *TimelineAppVisualCache::averageIconColor(striped(23));
    EXPECT_NEAR(mixed.redF(), 12.0 / 23, 1e-4);
    EXPECT_NEAR(mixed.blueF(), 11.0 / 23, 1e-4);

    // Alpha weights the mean; samples at or under 12 % opacity are left out.
    QImage weighted(2, 1, QImage::Format_ARGB32);
    weighted.setPixel(0, 0, qRgba(255, 0, 0, 255));
    weighted.setPixel(1, 0, qRgba(0, 0, 255, 51)); // alpha 0.2
    const QColor w = *TimelineAppVisualCache::averageIconColor(weighted);
    EXPECT_NEAR(w.redF(), 1.0 / 1.2, 1e-4);
    EXPECT_NEAR(w.blueF(), 0.2 / 1.2, 1e-4);
    EXPECT_EQ(w.alphaF(), 1.0);

    QImage faint(4, 4, QImage::Format_ARGB32);
    faint.fill(qRgba(255, 0, 0, 30)); // 0.118
    EXPECT_FALSE(TimelineAppVisualCache::averageIconColor(faint));
    EXPECT_FALSE(TimelineAppVisualCache::averageIconColor(QImage()));
}

// Quitting while the timeline still reads an icon: the read draws the icon's text with the
// application's fonts, so it must end before the application object goes, not abort the exit.
TEST(TimelineAppVisualCache, AnIconStillLoadingWhenTheProgramEndsFinishesFirst) {
    pastframe::testing::TemporaryFolder home;
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    // An icon with text on it, enough that drawing it outlasts the end of main().
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\">";
    for (int i = 0; i < 400; ++i)
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"9\">label %3</text>")
                   .arg(i % 20 * 12)
                   .arg(i / 20 * 12 + 10)
                   .arg(i)
                   .toUtf8();
    svg += "</svg>";
    const QString icon = home.filePath("icons/exit-probe.svg");
    ASSERT_TRUE(write(icon, svg));
    ASSERT_TRUE(write(home.filePath("data/applications/pastframe-exit-probe.desktop"),
                      "[Desktop Entry]\nType=Application\nName=Exit Probe\nStartupWMClass=PastframeExitProbe\nIcon=" +
                          icon.toUtf8() + "\n"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath("data"));
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath("none"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath("config"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(TIMELINE_EXIT_PROBE_PATH), {QStringLiteral("PastframeExitProbe")});
    ASSERT_TRUE(probe.waitForFinished(60000));
    const QByteArray output = probe.readAllStandardOutput();
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << probe.readAllStandardError().right(2000).toStdString();
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_TRUE(output.contains("icon asked")) << output.toStdString();
}

} // namespace
