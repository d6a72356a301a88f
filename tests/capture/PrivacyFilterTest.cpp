#include "capture/PrivacyFilter.h"
#include "engine/OstrelSettings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TemporaryFolder.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

using namespace pastframe;

namespace {

struct Settings {
    QSet<QString> userList;
    bool excludePasswordManagers = true;
    bool excludePrivateBrowsing = true;

    PrivacySettings effective() const {
        PrivacySettings settings;
        settings.effectiveExcludedBundleIdentifiers = userList;
        if (excludePasswordManagers)
            settings.effectiveExcludedBundleIdentifiers.unite(
                OstrelSettings::builtInPasswordManagerBundleIdentifiers());
        settings.excludePrivateBrowsing = excludePrivateBrowsing;
        return settings;
    }
};

CaptureContext contextOf(std::optional<QString> bundle, bool isPrivate = false,
                         std::optional<QString> instanceName = std::nullopt) {
    CaptureContext context;
    context.appBundleIdentifier = std::move(bundle);
    context.appInstanceName = std::move(instanceName);
    if (context.appBundleIdentifier)
        context.appName = context.appBundleIdentifier;
    context.isPrivateBrowsing = isPrivate;
    return context;
}

struct FilterCase {
    const char* name;
    Settings settings;
    CaptureContext context;
    bool suppressed;
};

} // namespace

TEST(PrivacyFilter, DecidesByPrivateFlagThenExclusions) {
    const Settings defaults;
    Settings privateAllowed;
    privateAllowed.excludePrivateBrowsing = false;
    Settings managersAllowed;
    managersAllowed.excludePasswordManagers = false;
    Settings userListed{{QStringLiteral("Slack"), QStringLiteral("firefox")}, false, false};
    // Chromium picked from its .desktop file: named by its windows' instance name.
    Settings chromiumListed{{QStringLiteral("chromium")}, false, false};
    const QString chromium = QStringLiteral("Chromium");
    Settings notesListed{{QStringLiteral("pastframe-notes")}, false, false};
    const CaptureContext notesContext =
        contextOf(QStringLiteral("PastframeNotes"), false, QStringLiteral("pastframe-notes"));

    const FilterCase cases[] = {
        {"private browser window", defaults, contextOf(QStringLiteral("firefox"), true), true},
        {"private window with the setting off", privateAllowed, contextOf(QStringLiteral("firefox"), true), false},
        {"private window of an excluded browser, setting off", userListed, contextOf(QStringLiteral("firefox"), true),
         true},
        {"ordinary browser window", defaults, contextOf(QStringLiteral("Chromium")), false},
        {"KeePassXC", defaults, contextOf(QStringLiteral("KeePassXC")), true},
        {"1Password", defaults, contextOf(QStringLiteral("1Password")), true},
        {"Bitwarden", defaults, contextOf(QStringLiteral("Bitwarden")), true},
        {"Enpass", defaults, contextOf(QStringLiteral("Enpass")), true},
        {"Proton Pass", defaults, contextOf(QStringLiteral("Proton Pass")), true},
        {"NordPass", defaults, contextOf(QStringLiteral("NordPass")), true},
        {"Keeper", defaults, contextOf(QStringLiteral("Keeper Password Manager")), true},
        {"Seahorse", defaults, contextOf(QStringLiteral("Seahorse")), true},
        {"KWallet manager", defaults, contextOf(QStringLiteral("kwalletmanager5")), true},
        // Flatpaks whose windows carry the application id, and Snaps by their names.
        {"KeePassXC's Flatpak", defaults,
         contextOf(QStringLiteral("org.keepassxc.KeePassXC"), false, QStringLiteral("org.keepassxc.KeePassXC")), true},
        {"Bitwarden's Flatpak", defaults, contextOf(QStringLiteral("com.bitwarden.desktop")), true},
        {"1Password's Flatpak", defaults, contextOf(QStringLiteral("com.onepassword.OnePassword")), true},
        {"Proton Pass's Flatpak", defaults, contextOf(QStringLiteral("me.proton.Pass")), true},
        {"Seahorse's Flatpak", defaults, contextOf(QStringLiteral("org.gnome.seahorse.Application")), true},
        {"KWallet manager by its desktop id", defaults, contextOf(QStringLiteral("org.kde.kwalletmanager")), true},
        {"Proton Pass's Snap", defaults, contextOf(QStringLiteral("proton-pass")), true},
        {"KeePassXC's Snap", defaults, contextOf(QStringLiteral("keepassxc")), true},
        {"NordPass's Snap", defaults, contextOf(QStringLiteral("nordpass")), true},
        {"a name that only begins like a Flatpak's", defaults, contextOf(QStringLiteral("org.keepassxc")), false},
        {"Bitwarden with built-ins off", managersAllowed, contextOf(QStringLiteral("Bitwarden")), false},
        {"user-listed app with built-ins off", userListed, contextOf(QStringLiteral("Slack")), true},
        {"a built-in in other letter case", defaults, contextOf(QStringLiteral("bitwarden")), true},
        {"listed by the instance name", notesListed, notesContext, true},
        {"listed by the class in other letter case", Settings{{QStringLiteral("pastframenotes")}, false, false},
         notesContext, true},
        {"listed by the instance name in other letter case",
         Settings{{QStringLiteral("Pastframe-Notes")}, false, false}, notesContext, true},
        {"Chromium picked from its .desktop file", chromiumListed,
         contextOf(chromium, false, QStringLiteral("chromium")), true},
        {"neither name listed", chromiumListed,
         contextOf(QStringLiteral("Chromium-browser"), false, QStringLiteral("chromium-browser")), false},
        {"only an instance name, listed", chromiumListed, contextOf(std::nullopt, false, QStringLiteral("chromium")),
         true},
        {"no application", defaults, CaptureContext::empty(), false},
        {"no identifier, not private", defaults, contextOf(std::nullopt), false},
        {"no identifier but private", defaults, contextOf(std::nullopt, true), true},
    };
    for (const FilterCase& test : cases) {
        const Settings settings = test.settings;
        const PrivacyFilter filter([settings] { return settings.effective(); });
        EXPECT_EQ(filter.shouldSuppressCapture(test.context), test.suppressed) << test.name;
    }
}

// A dialog whose window went before anything saw it may show an excluded application's or a private
// window's contents: it is left out while either kind is, and only then.
TEST(PrivacyFilter, ADialogServingAWindowNothingIsKnownOfIsLeftOutWhileAnythingIsLeftOut) {
    CaptureContext dialog =
        contextOf(QStringLiteral("Xdg-desktop-portal-gtk"), false, QStringLiteral("xdg-desktop-portal-gtk"));
    dialog.servesUnknownWindow = true;
    const FilterCase cases[] = {
        {"private windows left out", Settings{{}, false, true}, dialog, true},
        {"an application excluded", Settings{{QStringLiteral("Slack")}, false, false}, dialog, true},
        {"only the built-in password managers excluded", Settings{{}, true, false}, dialog, true},
        {"nothing left out", Settings{{}, false, false}, dialog, false},
        {"a dialog whose window is known, private windows left out", Settings{{}, false, true},
         contextOf(QStringLiteral("Xdg-desktop-portal-gtk")), false},
    };
    for (const FilterCase& test : cases) {
        const Settings settings = test.settings;
        const PrivacyFilter filter([settings] { return settings.effective(); });
        EXPECT_EQ(filter.shouldSuppressCapture(test.context), test.suppressed) << test.name;
    }
}

TEST(PrivacyFilter, ReadsTheSettingsAtEveryDecision) {
    Settings settings;
    const PrivacyFilter filter([&settings] { return settings.effective(); });
    const CaptureContext slack = contextOf(QStringLiteral("Slack"));
    EXPECT_FALSE(filter.shouldSuppressCapture(slack));
    settings.userList.insert(QStringLiteral("Slack"));
    EXPECT_TRUE(filter.shouldSuppressCapture(slack));
    settings.userList.clear();
    EXPECT_FALSE(filter.shouldSuppressCapture(slack));
}

TEST(PrivacyFilter, FollowsTheEnginesSettingsObject) {
    pastframe::testing::TemporaryFolder folder;
    OstrelSettings settings(OstrelSettings::openSettingsFile(folder.filePath(QStringLiteral("settings.json"))));
    const PrivacyFilter filter(PrivacyFilter::readingSettings(settings));
    EXPECT_TRUE(filter.shouldSuppressCapture(contextOf(QStringLiteral("KeePassXC"))));
    EXPECT_TRUE(filter.shouldSuppressCapture(contextOf(QStringLiteral("firefox"), true)));
    EXPECT_FALSE(filter.shouldSuppressCapture(contextOf(QStringLiteral("Slack"))));

    settings.setExcludePasswordManagers(false);
    settings.setExcludePrivateBrowsing(false);
    settings.addExcludedBundleIdentifier(QStringLiteral("Slack"));
    EXPECT_FALSE(filter.shouldSuppressCapture(contextOf(QStringLiteral("KeePassXC"))));
    EXPECT_FALSE(filter.shouldSuppressCapture(contextOf(QStringLiteral("firefox"), true)));
    EXPECT_TRUE(filter.shouldSuppressCapture(contextOf(QStringLiteral("Slack"))));
}

// A verbose log is as private as the default one: no line names an excluded application, neither by
// its class nor by its instance name, so the log never lists the user's password managers.
TEST(PrivacyFilter, ItsLogLinesNeverNameAnExcludedApplication) {
    struct VerboseLog {
        VerboseLog() { QLoggingCategory::setFilterRules(QStringLiteral("com.tovermil.Pastframe.*.debug=true")); }
        ~VerboseLog() { QLoggingCategory::setFilterRules(QString()); }
    } verbose;
    pastframe::testing::LogCapture log;
    Settings settings;
    settings.userList = {QStringLiteral("PastframeVault"), QStringLiteral("secret-notes")};
    const PrivacyFilter filter([settings] { return settings.effective(); });
    const CaptureContext excluded[] = {
        contextOf(QStringLiteral("KeePassXC")),
        contextOf(QStringLiteral("PastframeVault")),
        contextOf(std::nullopt, false, QStringLiteral("secret-notes")),
        contextOf(QStringLiteral("SecretNotes"), false, QStringLiteral("secret-notes")),
    };
    for (const CaptureContext& context : excluded)
        ASSERT_TRUE(filter.shouldSuppressCapture(context));

    const QStringList lines = log.messages(QStringLiteral("com.tovermil.Pastframe.privacy"));
    EXPECT_EQ(lines.size(), qsizetype(std::size(excluded))) << "each decision is logged at debug level";
    for (const QString& line : lines)
        for (const char* name : {"KeePassXC", "PastframeVault", "secret-notes", "SecretNotes"})
            EXPECT_FALSE(line.contains(QLatin1String(name), Qt::CaseInsensitive)) << line.toStdString();
}
