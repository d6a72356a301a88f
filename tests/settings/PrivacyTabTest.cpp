#include "settings/PrivacyTab.h"

#include "settings/ExcludedAppRow.h"
#include "settings/SettingsTableBox.h"
#include "tests/settings/SettingsTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TemporaryFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

AppExclusionEntry app(const QString& id, const QString& name) {
    return AppExclusionEntry{id, name, QString(), QString()};
}

QStringList shownNames(const PrivacyTab& tab) {
    QStringList names;
    for (ExcludedAppRow* row : tab.rows())
        names << row->entry().name;
    return names;
}

ExcludedAppRow* rowOf(const PrivacyTab& tab, const QString& id) {
    for (ExcludedAppRow* row : tab.rows())
        if (row->entry().bundleID == id)
            return row;
    return nullptr;
}

} // namespace

TEST(PrivacyTab, TheTimelineLockChangesOnlyAfterTheAccountPasswordWasAccepted) {
    SettingsFixture f;
    auto view = f.makeView();
    view->selectTab(SettingsTab::privacy);
    view->show();
    PrivacyTab& tab = view->privacyTab();
    QCheckBox* lock = tab.timelineLockSwitch();

    lock->click();
    ASSERT_EQ(f.authenticator.pending.size(), 1u);
    EXPECT_EQ(f.authenticator.pending.front().first, QStringLiteral("turn on the timeline lock"));
    // While the prompt is open the switch shows the stored value and takes no second request.
    EXPECT_FALSE(lock->isChecked());
    EXPECT_FALSE(lock->isEnabled());
    tab.requestTimelineLockChange(true);
    EXPECT_EQ(f.authenticator.requests, 1);

    f.authenticator.answer(false); // cancelled, wrong password or PAM unable to answer: all deny
    EXPECT_FALSE(f.engine.settings->requireBiometricUnlockForTimeline());
    EXPECT_FALSE(lock->isChecked());
    EXPECT_TRUE(lock->isEnabled());

    lock->click();
    f.authenticator.answer(true);
    EXPECT_TRUE(f.engine.settings->requireBiometricUnlockForTimeline());
    EXPECT_TRUE(lock->isChecked());

    lock->click();
    EXPECT_EQ(f.authenticator.pending.front().first, QStringLiteral("turn off the timeline lock"));
    EXPECT_TRUE(lock->isChecked());
    f.authenticator.answer(true);
    EXPECT_FALSE(f.engine.settings->requireBiometricUnlockForTimeline());
}

TEST(PrivacyTab, AnAnswerAfterTheWindowClosedStillApplies) {
    SettingsFixture f;
    auto view = f.makeView();
    view->privacyTab().requestTimelineLockChange(true);
    view.reset();
    f.authenticator.answer(true);
    EXPECT_TRUE(f.engine.settings->requireBiometricUnlockForTimeline());
}

TEST(PrivacyTab, ListsApplicationsOnceWithExcludedOnesFirstAndPersistsTicks) {
    SettingsFixture f;
    f.applications = {app("Gimp-2.10", "GNU Image Manipulation Program"), app("firefox", "firefox"),
                      app("KeePassXC", "KeePassXC"), app("Zathura", "Zathura"), app("alacritty", "Alacritty")};
    f.engine.settings->setBlacklistedBundleIdentifiers({QStringLiteral("Zathura")});
    f.engine.settings->setExcludePasswordManagers(true);
    auto view = f.makeView();
    view->selectTab(SettingsTab::privacy);
    view->show();
    PrivacyTab& tab = view->privacyTab();
    QSignalSpy loaded(&tab, &PrivacyTab::applicationsLoaded);
    ASSERT_TRUE(pumpUntil([&] { return loaded.count() == 1; }));
    EXPECT_EQ(shownNames(tab),
              (QStringList{"KeePassXC", "Zathura", "Alacritty", "firefox", "GNU Image Manipulation Program"}));

    // A built-in password manager is locked while they are blocked.
    ExcludedAppRow* keepass = rowOf(tab, QStringLiteral("KeePassXC"));
    EXPECT_TRUE(keepass->checkBox()->isChecked());
    EXPECT_FALSE(keepass->checkBox()->isEnabled());
    tab.setAppExcluded(false, QStringLiteral("KeePassXC"));
    EXPECT_TRUE(tab.isAppExcluded(QStringLiteral("KeePassXC")));
    tab.passwordManagersSwitch()->click();
    EXPECT_FALSE(f.engine.settings->excludePasswordManagers());
    EXPECT_FALSE(keepass->checkBox()->isChecked());
    EXPECT_TRUE(keepass->checkBox()->isEnabled());

    rowOf(tab, QStringLiteral("alacritty"))->checkBox()->click();
    rowOf(tab, QStringLiteral("Zathura"))->checkBox()->click();
    EXPECT_EQ(f.engine.settings->blacklistedBundleIdentifiers(), QSet<QString>{QStringLiteral("alacritty")});
    // Unticking an application that is not in the list still writes the list, unchanged.
    QSignalSpy written(f.engine.settings, &OstrelSettings::blacklistedBundleIdentifiersChanged);
    tab.setAppExcluded(false, QStringLiteral("firefox"));
    EXPECT_EQ(written.count(), 1);

    // The next opening lists the newly excluded application first, without scanning again.
    view->hide();
    view->show();
    EXPECT_EQ(shownNames(tab).first(), QStringLiteral("Alacritty"));
    EXPECT_EQ(f.scans.load(), 1);

    OstrelSettings reread(OstrelSettings::openSettingsFile(f.engine.settings->defaults().fileName()));
    EXPECT_EQ(reread.blacklistedBundleIdentifiers(), QSet<QString>{QStringLiteral("alacritty")});
    EXPECT_FALSE(reread.excludePasswordManagers());
}

// A scan that throws leaves the window open and says so; the next opening of the tab scans again.
TEST(PrivacyTab, AScanThatFailsIsLoggedAndTriedAgainAtTheNextOpening) {
    SettingsFixture f;
    f.scanApplications = [&f]() -> std::vector<AppExclusionEntry> {
        if (f.scans.load() == 1)
            throw std::runtime_error("no applications folder");
        return {app("Zathura", "Zathura")};
    };
    LogCapture log;
    auto view = f.makeView();
    view->selectTab(SettingsTab::privacy);
    view->show();
    PrivacyTab& tab = view->privacyTab();
    ASSERT_TRUE(pumpUntil([&] { return f.scans.load() == 1 && !tab.isLoadingApplications(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(tab.rows().empty());
    EXPECT_FALSE(tab.appExclusionEntries().has_value());
    EXPECT_TRUE(log.messages(QStringLiteral("com.tovermil.Pastframe.privacy"))
                    .contains(QStringLiteral(
                        "Listing the applications for the exclusion list failed: no applications folder")));
    QStringList shownTexts;
    for (const QLabel* label : tab.findChildren<QLabel*>())
        if (label->isVisible())
            shownTexts << label->text();
    EXPECT_TRUE(shownTexts.contains(QStringLiteral("The applications could not be listed.")))
        << shownTexts.join(" | ").toStdString();

    QSignalSpy loaded(&tab, &PrivacyTab::applicationsLoaded);
    view->hide();
    view->show();
    ASSERT_TRUE(pumpUntil([&] { return loaded.count() == 1; }));
    EXPECT_EQ(f.scans.load(), 2);
    EXPECT_EQ(shownNames(tab), QStringList{"Zathura"});
}

// "chromium" was ticked from the .desktop file's name while Chromium was not running; later its
// running windows name the row "Chromium". Capture leaves those windows out, so the row shows them
// excluded, among the excluded ones, and unticking it lets them be recorded again.
// A password manager's row is named as its .desktop file names it: KeePassXC's StartupWMClass says
// "keepassxc", a Flatpak's file without one is named by its application id.
TEST(PrivacyTab, ThePasswordManagersRowsAreLockedWhateverTheirFilesCallThem) {
    SettingsFixture f;
    f.applications = {app("keepassxc", "KeePassXC"), app("com.bitwarden.desktop", "Bitwarden"),
                      app("Zathura", "Zathura")};
    f.engine.settings->setExcludePasswordManagers(true);
    auto view = f.makeView();
    view->selectTab(SettingsTab::privacy);
    view->show();
    PrivacyTab& tab = view->privacyTab();
    QSignalSpy loaded(&tab, &PrivacyTab::applicationsLoaded);
    ASSERT_TRUE(pumpUntil([&] { return loaded.count() == 1; }));
    EXPECT_EQ(shownNames(tab), (QStringList{"Bitwarden", "KeePassXC", "Zathura"}));
    for (const char* id : {"keepassxc", "com.bitwarden.desktop"}) {
        ExcludedAppRow* row = rowOf(tab, QString::fromLatin1(id));
        EXPECT_TRUE(row->checkBox()->isChecked()) << id;
        EXPECT_FALSE(row->checkBox()->isEnabled()) << id;
    }
    EXPECT_TRUE(rowOf(tab, QStringLiteral("Zathura"))->checkBox()->isEnabled());
    tab.setAppExcluded(false, QStringLiteral("keepassxc"));
    EXPECT_TRUE(tab.isAppExcluded(QStringLiteral("keepassxc")));

    tab.passwordManagersSwitch()->click();
    for (const char* id : {"keepassxc", "com.bitwarden.desktop"}) {
        ExcludedAppRow* row = rowOf(tab, QString::fromLatin1(id));
        EXPECT_FALSE(row->checkBox()->isChecked()) << id;
        EXPECT_TRUE(row->checkBox()->isEnabled()) << id;
    }
}

TEST(PrivacyTab, ARowIsExcludedByAnIdentifierStoredInOtherLetterCase) {
    SettingsFixture f;
    f.applications = {app("Alacritty", "Alacritty"), app("Chromium", "Chromium"), app("Zathura", "Zathura")};
    f.engine.settings->setBlacklistedBundleIdentifiers({QStringLiteral("chromium"), QStringLiteral("zathura")});
    auto view = f.makeView();
    view->selectTab(SettingsTab::privacy);
    view->show();
    PrivacyTab& tab = view->privacyTab();
    QSignalSpy loaded(&tab, &PrivacyTab::applicationsLoaded);
    ASSERT_TRUE(pumpUntil([&] { return loaded.count() == 1; }));
    EXPECT_EQ(shownNames(tab), (QStringList{"Chromium", "Zathura", "Alacritty"}));
    for (const char* id : {"Chromium", "Zathura"}) {
        EXPECT_TRUE(tab.isAppExcluded(QString::fromLatin1(id))) << id;
        EXPECT_TRUE(rowOf(tab, QString::fromLatin1(id))->checkBox()->isChecked()) << id;
    }
    EXPECT_FALSE(rowOf(tab, QStringLiteral("Alacritty"))->checkBox()->isChecked());

    rowOf(tab, QStringLiteral("Chromium"))->checkBox()->click();
    EXPECT_EQ(f.engine.settings->blacklistedBundleIdentifiers(), QSet<QString>{QStringLiteral("zathura")});
    EXPECT_FALSE(tab.isAppExcluded(QStringLiteral("Chromium")));
    EXPECT_FALSE(rowOf(tab, QStringLiteral("Chromium"))->checkBox()->isChecked());
}

// The list's scroll bar shows where the list is: its handle, drawn darker than the track, sits at
// the top while the list is at its top and at the bottom once scrolled to the end, in a light and
// a dark palette.
TEST(PrivacyTab, TheScrollBarFollowsTheList) {
    SettingsFixture f;
    for (int i = 0; i < 14; ++i)
        f.applications.push_back(
            app(QStringLiteral("app%1").arg(i), QStringLiteral("Application %1").arg(i, 2, 10, QChar('0'))));
    auto view = f.makeView();
    view->selectTab(SettingsTab::privacy);
    view->show();
    PrivacyTab& tab = view->privacyTab();
    ASSERT_TRUE(pumpUntil([&] { return tab.appExclusionEntries().has_value(); }));
    QScrollBar* bar = tab.applicationTable()->scrollArea()->verticalScrollBar();
    ASSERT_TRUE(pumpUntil([&] { return bar->maximum() > 0; }));

    QPalette dark(QColor(60, 60, 64), QColor(45, 45, 48));
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Mid, QColor(80, 80, 84));
    for (const QPalette& palette : {QApplication::palette(), dark}) {
        bar->setPalette(palette);
        for (const bool atEnd : {false, true}) {
            SCOPED_TRACE(atEnd ? "scrolled to the end" : "at the top");
            bar->setValue(atEnd ? bar->maximum() : 0);
            QApplication::processEvents();
            const QImage image = bar->grab().toImage();
            // The handle's own colour, then where the track shows it: the handle's rows.
            const QRgb handle = palette.color(QPalette::Mid).rgb();
            const auto isHandle = [&](int y) { return QColor(image.pixel(image.width() / 2, y)) == handle; };
            int first = -1, last = -1;
            for (int y = 0; y < image.height(); ++y)
                if (isHandle(y)) {
                    first = first < 0 ? y : first;
                    last = y;
                }
            ASSERT_GE(first, 0) << "no handle drawn in the palette's separator tone";
            EXPECT_NE(image.pixel(image.width() / 2, atEnd ? first - 4 : last + 4), handle);
            const int middle = (first + last) / 2;
            if (atEnd)
                EXPECT_GT(middle, image.height() / 2);
            else
                EXPECT_LT(middle, image.height() / 2);
        }
    }
}

TEST(PrivacyTab, TheTableStaysEmptyUntilTheListHasLoaded) {
    SettingsFixture f;
    auto view = f.makeView();
    EXPECT_TRUE(view->privacyTab().rows().empty());
    EXPECT_FALSE(view->privacyTab().appExclusionEntries().has_value());
}

// A history beside a settings file that holds no exclusion list (an earlier version's, or one cut
// short) keeps recording off until the user has looked at the list. Keeping it as it is must be a
// choice the tab offers, not a tick and an untick; the line goes once the list is confirmed, and
// stays away at the next start.
TEST(PrivacyTab, ALostExclusionListIsConfirmedAsItIsWithOneButton) {
    TemporaryFolder folder;
    const QString path = folder.filePath("settings.json");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"onboardingCompleted": true, "recordScreenEnabled": true})");
    }
    LogCapture quiet;
    auto settings = OstrelSettings::fromFile(path, EarlierHistory::kept);
    ASSERT_TRUE(settings->areExcludedApplicationsUnconfirmed());
    PrivacyTab tab(*settings, {}, [] { return std::vector<AppExclusionEntry>{app("firefox", "firefox")}; });
    tab.show();
    EXPECT_TRUE(tab.exclusionsWaiting()->isVisible());

    QSignalSpy written(settings.get(), &OstrelSettings::blacklistedBundleIdentifiersChanged);
    tab.keepExclusionsButton()->click();
    EXPECT_FALSE(settings->areExcludedApplicationsUnconfirmed());
    EXPECT_EQ(written.count(), 1);
    EXPECT_TRUE(settings->blacklistedBundleIdentifiers().isEmpty());
    EXPECT_FALSE(tab.exclusionsWaiting()->isVisible());

    settings.reset();
    auto next = OstrelSettings::fromFile(path, EarlierHistory::kept);
    EXPECT_FALSE(next->areExcludedApplicationsUnconfirmed()) << "the answer was saved";
    PrivacyTab again(*next, {}, [] { return std::vector<AppExclusionEntry>{}; });
    again.show();
    EXPECT_FALSE(again.exclusionsWaiting()->isVisible());
}
