#include "settings/AppExclusionEntry.h"
#include "settings/xdg/DesktopApplications.h"
#include "tests/capture/speech/SpeechTestSupport.h"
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

TEST(AppExclusionEntries, RunningApplicationsWinAndNamesSortIgnoringCase) {
    const auto merged = AppExclusionEntries::merge(
        {app("Code", "Code (running)", "run-1"), app("Code", "Code (later)", "run-2"), app("zed", "zed")},
        {app("Code", "Visual Studio Code", "/usr/share/applications/code.desktop"), app("ant", "ant"),
         app("Bear", "Bear"), app("ant", "ant (second)")});
    EXPECT_EQ(identifiers(merged), (QStringList{"ant", "Bear", "Code", "zed"}));
    EXPECT_EQ(merged[2].name, QStringLiteral("Code (later)"));
    EXPECT_EQ(merged[0].name, QStringLiteral("ant"));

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

    const auto entries = DesktopApplications::installedApplications({user, shared}, QStringLiteral("de_DE"));
    EXPECT_EQ(identifiers(entries), (QStringList{"FixtureEditor", "kde-viewer", "notes"}));
    EXPECT_EQ(entries[0].name, QStringLiteral("Bearbeiter"));
    EXPECT_EQ(entries[0].iconName, QStringLiteral("accessories-text-editor"));
    EXPECT_EQ(entries[0].path, user + "/editor.desktop");
    EXPECT_EQ(entries[2].name, QStringLiteral("Notes"));

    EXPECT_TRUE(DesktopApplications::installedApplications({home.filePath("missing")}, {}).empty());
}
