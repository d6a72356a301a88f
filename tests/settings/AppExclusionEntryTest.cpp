#include "settings/AppExclusionEntry.h"
#include "settings/xdg/DesktopApplications.h"
#include "tests/speech/SpeechTestSupport.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

AppExclusionEntry app(const QString& id, const QString& name, const QString& path = {}) {
    return AppExclusionEntry{id, name, path, QString()};
}

QStringList identifiers(const std::vector<AppExclusionEntry>& entries) {
    QStringList ids;
    for (const auto& entry : entries)
        ids << entry.bundleID;
    return ids;
}

void writeEntry(const QString& path, const QString& body) {
    ASSERT_TRUE(writeFile(path, QByteArrayLiteral("[Desktop Entry]\n") + body.toUtf8()));
}

} // namespace

TEST(AppExclusionEntries, ExcludedApplicationsComeFirstAndNamesSortIgnoringCase) {
    std::vector<AppExclusionEntry> shown = {app("a", "ant"), app("b", "Bear"), app("c", "cobra")};
    AppExclusionEntries::sortForDisplay(shown, {QStringLiteral("c")});
    EXPECT_EQ(identifiers(shown), (QStringList{"c", "a", "b"}));
    EXPECT_EQ(AppExclusionEntries::compareNames(QStringLiteral("Bear"), QStringLiteral("bear")), 0);
}

TEST(AppExclusionEntries, HelpersAreNotOffered) {
    EXPECT_TRUE(AppExclusionEntries::isSelectableApplication(QStringLiteral("firefox"), QStringLiteral("Firefox")));
    EXPECT_FALSE(AppExclusionEntries::isSelectableApplication(QStringLiteral("foo"), QStringLiteral("Foo Helper")));
    EXPECT_FALSE(AppExclusionEntries::isSelectableApplication(QStringLiteral("org.foo.helper"), QStringLiteral("Foo")));
    EXPECT_FALSE(AppExclusionEntries::isSelectableApplication(QString(), QStringLiteral("Nameless")));
}

TEST(DesktopApplications, OffersTheMenuApplicationsOfTheDataFoldersInXdgOrder) {
    TemporaryFolder home, system;
    const QString user = home.filePath(QStringLiteral("applications"));
    const QString shared = system.filePath(QStringLiteral("applications"));
    writeEntry(user + "/editor.desktop", "Type=Application\nName=Editor\nName[de]=Bearbeiter\nStartupWMClass="
                                         "FixtureEditor\nIcon=accessories-text-editor\n");
    writeEntry(user + "/kde/viewer.desktop", "Type=Application\nName=Viewer\n");
    // A user's own copy hides the system's, also when it hides the application.
    writeEntry(user + "/hidden-by-user.desktop", "Type=Application\nName=Gone\nHidden=true\n");
    writeEntry(shared + "/hidden-by-user.desktop", "Type=Application\nName=Should Not Show\n");
    writeEntry(shared + "/editor.desktop", "Type=Application\nName=System Editor\n");
    writeEntry(shared + "/nodisplay.desktop", "Type=Application\nName=Menu-less\nNoDisplay=true\n");
    writeEntry(shared + "/link.desktop", "Type=Link\nName=A Link\nURL=https://example.org\n");
    writeEntry(shared + "/updater-helper.desktop", "Type=Application\nName=Updater Helper\n");
    writeEntry(shared + "/notes.desktop", "Type=Application\nName=Notes\n[Desktop Action New]\nName=New Note\n");
    ASSERT_TRUE(writeFile(shared + "/broken.desktop", "no group at all\nName=Broken\n"));

    const auto entries =
        DesktopApplications::exclusionChoices({}, DesktopApplications::menuEntries({user, shared}, "de_DE", {}));
    EXPECT_EQ(identifiers(entries), (QStringList{"FixtureEditor", "notes", "kde-viewer"})) << "in name order";
    EXPECT_EQ(entries[0].name, QStringLiteral("Bearbeiter"));
    EXPECT_EQ(entries[0].iconName, QStringLiteral("accessories-text-editor"));
    EXPECT_EQ(entries[0].path, user + "/editor.desktop");
    EXPECT_EQ(entries[1].name, QStringLiteral("Notes"));

    EXPECT_TRUE(DesktopApplications::menuEntries({home.filePath("missing")}, {}, {}).empty());
}

// What a menu of the running desktop shows: OnlyShowIn and NotShowIn against the desktop's names
// (XDG_CURRENT_DESKTOP, most specific first), and never a screensaver module.
TEST(DesktopApplications, OffersOnlyTheEntriesThisDesktopsMenusShow) {
    const struct {
        const char* name;
        const char* keys;
        QStringList desktops;
        bool shown;
    } cases[] = {
        {"an entry for every desktop, no desktop known", "", {}, true},
        {"an entry for every desktop", "", {"XFCE"}, true},
        {"OnlyShowIn naming this desktop", "OnlyShowIn=MATE;\n", {"MATE"}, true},
        {"OnlyShowIn naming another desktop", "OnlyShowIn=MATE;KDE;\n", {"XFCE"}, false},
        {"OnlyShowIn with no desktop known", "OnlyShowIn=MATE;\n", {}, false},
        {"OnlyShowIn without a value", "OnlyShowIn=\n", {"XFCE"}, false},
        {"desktop names compare with their case", "OnlyShowIn=MATE;\n", {"mate"}, false},
        {"OnlyShowIn naming the desktop's second name", "OnlyShowIn=GNOME;\n", {"ubuntu", "GNOME"}, true},
        {"NotShowIn naming this desktop", "NotShowIn=KDE;\n", {"KDE"}, false},
        {"NotShowIn naming another desktop", "NotShowIn=KDE;\n", {"XFCE"}, true},
        {"NotShowIn with no desktop known", "NotShowIn=KDE;\n", {}, true},
        {"the first name either list holds decides: hidden",
         "NotShowIn=ubuntu;\nOnlyShowIn=GNOME;\n",
         {"ubuntu", "GNOME"},
         false},
        {"the first name either list holds decides: shown",
         "OnlyShowIn=Unity;\nNotShowIn=GNOME;\n",
         {"Unity", "GNOME"},
         true},
        {"a screensaver module, as xscreensaver installs them",
         "OnlyShowIn=MATE;\nCategories=Screensaver;\n",
         {"MATE"},
         false},
        {"a screensaver module meant for every desktop", "Categories=Screensaver;\n", {}, false},
        {"other categories", "Categories=Utility;Screensaver Tools;\n", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder data;
        const QString folder = data.filePath(QStringLiteral("applications"));
        writeEntry(folder + "/screensavers/glx-fixture.desktop",
                   QStringLiteral("Type=Application\nName=Fixture\nExec=fixture\n") + QString::fromLatin1(c.keys));
        const auto menu = DesktopApplications::menuEntries({folder}, {}, c.desktops);
        EXPECT_EQ(menu.size(), c.shown ? 1u : 0u);
    }

    const QByteArray before = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    EXPECT_EQ(DesktopEntryFiles::currentDesktops(), (QStringList{"ubuntu", "GNOME"}));
    qunsetenv("XDG_CURRENT_DESKTOP");
    EXPECT_TRUE(DesktopEntryFiles::currentDesktops().isEmpty());
    if (!before.isNull())
        qputenv("XDG_CURRENT_DESKTOP", before);
}

// The picker's rows from the running windows' classes and the installed menu entries: one row per
// application whatever the case of its class, named and drawn by its entry, never this program.
TEST(DesktopApplications, OffersOneRowPerApplication) {
    TemporaryFolder system;
    const QString folder = system.filePath(QStringLiteral("applications"));
    writeEntry(folder + "/chromium.desktop",
               "Type=Application\nName=Chromium Web Browser\nIcon=chromium\nStartupWMClass=chromium\n");
    writeEntry(folder + "/firefox-esr.desktop", "Type=Application\nName=Firefox ESR\nIcon=firefox-esr\n");
    writeEntry(folder + "/org.gnome.Nautilus.desktop", "Type=Application\nName=Files\nIcon=org.gnome.Nautilus\n");
    writeEntry(folder + "/com.tovermil.Pastframe.desktop", "Type=Application\nName=Pastframe\n");
    const auto menu = DesktopApplications::menuEntries({folder}, {}, {});

    using Row = std::tuple<QString, QString, QString>; // identifier, name, icon
    const auto installedRowsBut = [](const QString& replaced, const Row& by) {
        std::vector<Row> rows{{"chromium", "Chromium Web Browser", "chromium"},
                              {"org.gnome.Nautilus", "Files", "org.gnome.Nautilus"},
                              {"firefox-esr", "Firefox ESR", "firefox-esr"}};
        for (Row& row : rows)
            if (std::get<0>(row) == replaced)
                row = by;
        return rows;
    };
    const struct {
        const char* name;
        QStringList running;
        std::vector<Row> rows;
    } cases[] = {
        {"nothing runs", {}, installedRowsBut({}, {})},
        {"Chromium's class differs in case from its entry",
         {"Chromium"},
         installedRowsBut("chromium", {"Chromium", "Chromium Web Browser", "chromium"})},
        {"two windows of one application in two cases",
         {"Chromium", "chromium"},
         installedRowsBut("chromium", {"Chromium", "Chromium Web Browser", "chromium"})},
        {"a class matching a desktop id",
         {"Firefox-esr"},
         installedRowsBut("firefox-esr", {"Firefox-esr", "Firefox ESR", "firefox-esr"})},
        {"a class matching the last part of a desktop id",
         {"Nautilus"},
         installedRowsBut("org.gnome.Nautilus", {"Nautilus", "Files", "org.gnome.Nautilus"})},
        {"this program (by either class its windows may carry) and an application without an entry",
         {"com.tovermil.Pastframe", "Pastframe", "XTerm"},
         {{"chromium", "Chromium Web Browser", "chromium"},
          {"org.gnome.Nautilus", "Files", "org.gnome.Nautilus"},
          {"firefox-esr", "Firefox ESR", "firefox-esr"},
          {"XTerm", "XTerm", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Row> rows;
        for (const AppExclusionEntry& entry : DesktopApplications::exclusionChoices(c.running, menu))
            rows.emplace_back(entry.bundleID, entry.name, entry.iconName);
        EXPECT_EQ(rows, c.rows);
    }
}
