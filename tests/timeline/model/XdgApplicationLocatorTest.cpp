#include "timeline/model/xdg/XdgApplicationLocator.h"
#include "timeline/model/TimelineAppVisualCache.h"

#include "tests/support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <gtest/gtest.h>
#include <iostream>

using namespace pastframe;

namespace {

class XdgApplicationLocatorTest : public ::testing::Test {
protected:
    QString apps1() const { return folder.filePath("data1/applications"); }
    QString apps2() const { return folder.filePath("data2/applications"); }
    QString icons() const { return folder.filePath("data1/icons"); }
    QString pixmaps() const { return folder.filePath("pixmaps"); }

    void writeText(const QString& path, const QByteArray& text) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    void writeIcon(const QString& path, int side, QColor color) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(color);
        ASSERT_TRUE(image.save(path));
    }
    XdgApplicationLocator locator(QString theme = QStringLiteral("Custom")) {
        return XdgApplicationLocator({apps1(), apps2()}, {icons(), pixmaps()}, theme);
    }

    pastframe::testing::TemporaryFolder folder;
};

TEST_F(XdgApplicationLocatorTest, FindsApplicationsByWindowClass) {
    writeText(apps1() + "/editor.desktop", "[Desktop Entry]\nName=Editor\nIcon=editor\nStartupWMClass=Ed-Main\n");
    writeText(apps1() + "/org.example.Viewer.desktop", "[Desktop Entry]\nName=Viewer\nIcon=viewer\n");
    writeText(apps1() + "/kde/tool.desktop", "[Desktop Entry]\nName=Tool\n");
    writeText(apps1() + "/gone.desktop", "[Desktop Entry]\nName=Gone\nHidden=true\n");
    writeText(apps1() + "/term.desktop", "[Desktop Entry]\nName=Term\nIcon=first\n[Desktop Action new]\nIcon=action\n");
    writeText(apps2() + "/term.desktop", "[Desktop Entry]\nName=Term\nIcon=second\n");
    // StartupWMClass and window classes differ in case in the wild: Chromium's windows say
    // "Chromium", Debian's entry "chromium". An exact match still beats an earlier one in another case.
    writeText(apps1() + "/chromium.desktop",
              "[Desktop Entry]\nName=Chromium\nIcon=chromium\nStartupWMClass=chromium\n");
    writeText(apps1() + "/mail.desktop", "[Desktop Entry]\nName=Mail\nIcon=mail-lower\nStartupWMClass=mailer\n");
    writeText(apps2() + "/mail.desktop", "[Desktop Entry]\nName=Mail\nIcon=shadowed\n");
    writeText(apps2() + "/mail-two.desktop", "[Desktop Entry]\nName=Mail\nIcon=mail-exact\nStartupWMClass=Mailer\n");
    const auto xdg = locator();
    struct Case {
        QString identifier;
        std::optional<QString> file; // relative to the folder
        QString icon;
    };
    const std::vector<Case> cases{
        {"Ed-Main", "data1/applications/editor.desktop", "editor"},
        {"editor", std::nullopt, ""}, // an entry with a StartupWMClass is found only by it
        {"ed-main", "data1/applications/editor.desktop", "editor"},
        {"Chromium", "data1/applications/chromium.desktop", "chromium"},
        {"Mailer", "data2/applications/mail-two.desktop", "mail-exact"},
        {"mailer", "data1/applications/mail.desktop", "mail-lower"},
        {"org.example.Viewer", "data1/applications/org.example.Viewer.desktop", "viewer"},
        {"viewer", "data1/applications/org.example.Viewer.desktop", "viewer"}, // last dotted part, any case
        {"kde-tool", "data1/applications/kde/tool.desktop", ""},
        {"gone", std::nullopt, ""},
        {"term", "data1/applications/term.desktop", "first"}, // earlier folders win; other groups ignored
        {"", std::nullopt, ""},
        {"not.installed", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto app = xdg.application(c.identifier);
        ASSERT_EQ(app.has_value(), c.file.has_value()) << c.identifier.toStdString();
        if (!app)
            continue;
        EXPECT_EQ(app->appPath, folder.filePath(*c.file)) << c.identifier.toStdString();
        EXPECT_EQ(app->iconName, c.icon) << c.identifier.toStdString();
        ASSERT_TRUE(app->modificationTime);
        EXPECT_NEAR(*app->modificationTime, QFileInfo(app->appPath).lastModified().toMSecsSinceEpoch() / 1000.0, 1e-3);
        EXPECT_FALSE(app->version);
    }
}

TEST_F(XdgApplicationLocatorTest, LoadsIconsFromTheThemeLargestFirst) {
    writeIcon(icons() + "/hicolor/48x48/apps/editor.png", 48, Qt::blue);
    writeIcon(icons() + "/hicolor/128x128/apps/editor.png", 128, Qt::red);
    writeIcon(icons() + "/Custom/apps/64/themed.png", 64, Qt::green);
    writeIcon(icons() + "/hicolor/256x256/apps/themed.png", 256, Qt::blue);
    writeIcon(pixmaps() + "/legacy.png", 32, Qt::yellow);
    writeIcon(folder.filePath("elsewhere/absolute.png"), 16, Qt::cyan);
    writeIcon(icons() + "/hicolor/1024x1024/apps/huge.png", 1024, Qt::magenta);
    writeText(icons() + "/Custom/index.theme", "[Icon Theme]\nName=Custom\nInherits=Parent\n");
    writeIcon(icons() + "/Parent/32x32/apps/inherited.png", 32, Qt::darkGreen);
    writeIcon(icons() + "/hicolor/256x256/apps/inherited.png", 256, Qt::blue);
    const auto xdg = locator();
    struct Case {
        QString iconName;
        QColor color; // invalid: no icon
        int side;
    };
    const std::vector<Case> cases{
        {"editor", Qt::red, 128},
        {"editor.png", Qt::red, 128},
        {"themed", Qt::green, 64}, // the chosen theme before hicolor
        {"legacy", Qt::yellow, 32},
        {"inherited", Qt::darkGreen,
         32}, // an inherited theme before hicolor {folder.filePath("elsewhere/absolute.png"), Qt::cyan, 16},
        {"huge", Qt::magenta, 256}, // read no larger than it is drawn or sampled
        {"missing", QColor(), 0},
        {"", QColor(), 0},
    };
    for (const Case& c : cases) {
        TimelineInstalledApplication app;
        app.iconName = c.iconName;
        const QImage icon = xdg.icon(app);
        EXPECT_EQ(icon.isNull(), !c.color.isValid()) << c.iconName.toStdString();
        if (icon.isNull())
            continue;
        EXPECT_EQ(icon.pixelColor(icon.width() / 2, icon.height() / 2), c.color) << c.iconName.toStdString();
        EXPECT_EQ(icon.width(), c.side) << c.iconName.toStdString();
    }
}

TEST_F(XdgApplicationLocatorTest, ReadsScalableIconsWhenTheSvgReaderIsThere) {
    if (!QImageReader::supportedImageFormats().contains("svg"))
        GTEST_SKIP() << "Qt's SVG image plugin (libqt6svg6) is not installed";
    writeText(
        icons() + "/hicolor/scalable/apps/vector.svg",
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48"><rect width="48" height="48" fill="#00ff00"/></svg>)");
    writeIcon(icons() + "/hicolor/48x48/apps/vector.png", 48, Qt::blue);
    TimelineInstalledApplication app;
    app.iconName = "vector";
    const QImage icon = locator().icon(app);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixelColor(icon.width() / 2, icon.height() / 2), QColor(Qt::green)) << "scalable ranks first";
}

TEST_F(XdgApplicationLocatorTest, GenericIconFromTheThemeElseDrawn) {
    const QImage drawn = locator().genericIcon();
    ASSERT_FALSE(drawn.isNull());
    EXPECT_EQ(drawn, XdgApplicationLocator::drawnGenericIcon());
    EXPECT_TRUE(TimelineAppVisualCache::averageIconColor(drawn).has_value());

    writeIcon(icons() + "/hicolor/48x48/apps/application-x-executable.png", 48, Qt::darkGray);
    EXPECT_EQ(locator().genericIcon().pixelColor(10, 10), QColor(Qt::darkGray));
}

TEST_F(XdgApplicationLocatorTest, NoticesAnApplicationInstalledLater) {
    const auto xdg = locator();
    EXPECT_FALSE(xdg.application("late"));
    writeText(apps1() + "/late.desktop", "[Desktop Entry]\nName=Late\n");
    // Rescans are rate-limited; a fresh locator (as at the next start) sees it at once.
    EXPECT_TRUE(locator().application("late"));
}

TEST(XdgApplicationLocatorSystem, FindsTheInstalledDesktopEntriesOfThisMachine) {
    const auto xdg = XdgApplicationLocator::fromEnvironment();
    QDir system(QStringLiteral("/usr/share/applications"));
    const QStringList entries = system.entryList({QStringLiteral("*.desktop")}, QDir::Files);
    if (entries.isEmpty())
        GTEST_SKIP() << "no desktop entries installed in /usr/share/applications";
    QString id = entries.first();
    id.chop(8);
    const auto app = xdg->application(id);
    ASSERT_TRUE(app) << id.toStdString();
    EXPECT_TRUE(app->appPath.endsWith(QStringLiteral(".desktop")));

    // The real icon theme: the entries' icons load from it (or from the pixmaps folder).
    int named = 0, loaded = 0;
    for (QString entry : entries) {
        entry.chop(8);
        const auto installed = xdg->application(entry);
        if (!installed || installed->iconName.isEmpty())
            continue;
        ++named;
        loaded += xdg->icon(*installed).isNull() ? 0 : 1;
    }
    std::cout << loaded << " of " << named << " installed applications with an icon name have a loadable icon\n";
    if (named > 0) {
        EXPECT_GT(loaded, 0);
    }
}

} // namespace
