#include "capture/x11/DesktopEntryIndex.h"
#include "tests/support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pastframe;

namespace {
void write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}
} // namespace

TEST(DesktopEntryIndex, FindsApplicationNamesByWindowClass) {
    pastframe::testing::TemporaryFolder user, system;
    write(user.filePath("org.keepassxc.KeePassXC.desktop"), "[Desktop Entry]\nName=KeePassXC\nExec=keepassxc\n");
    write(user.filePath("editor.desktop"),
          "[Desktop Entry]\nName=Plain Editor\nName[de]=Einfacher Editor\nStartupWMClass=Gedit\n"
          "[Desktop Action new]\nName=New Window\n");
    write(system.filePath("editor.desktop"), "[Desktop Entry]\nName=Shadowed Editor\nStartupWMClass=Gedit\n");
    write(system.filePath("firefox-esr.desktop"), "[Desktop Entry]\nName=Firefox ESR\n");
    write(system.filePath("hidden.desktop"), "[Desktop Entry]\nName=Hidden\nHidden=true\n");
    write(system.filePath("kde/konsole.desktop"), "[Desktop Entry]\n# comment\nName=Konsole\n");
    // Debian's Chromium entry names the class in lower case; its windows say "Chromium".
    write(system.filePath("chromium.desktop"), "[Desktop Entry]\nName=Chromium Web Browser\nStartupWMClass=chromium\n");

    DesktopEntryIndex index({user.path(), system.path()}, QStringLiteral("de_AT"));
    EXPECT_EQ(index.applicationName(QStringLiteral("Gedit")), QStringLiteral("Einfacher Editor"));
    EXPECT_EQ(index.applicationName(QStringLiteral("KeePassXC")), QStringLiteral("KeePassXC"));
    EXPECT_EQ(index.applicationName(QStringLiteral("firefox-esr")), QStringLiteral("Firefox ESR"));
    EXPECT_EQ(index.applicationName(QStringLiteral("kde-konsole")), QStringLiteral("Konsole"));
    EXPECT_EQ(index.applicationName(QStringLiteral("Chromium")), QStringLiteral("Chromium Web Browser"));
    EXPECT_EQ(index.applicationName(QStringLiteral("gedit")), QStringLiteral("Einfacher Editor"));
    EXPECT_EQ(index.applicationName(QStringLiteral("hidden")), std::nullopt);
    EXPECT_EQ(index.applicationName(QStringLiteral("XTerm")), std::nullopt);
    EXPECT_EQ(index.applicationName(QString()), std::nullopt);

    DesktopEntryIndex english({user.path(), system.path()}, QStringLiteral("en_US"));
    EXPECT_EQ(english.applicationName(QStringLiteral("Gedit")), QStringLiteral("Plain Editor"));
}
