#include "capture/FirefoxProfiles.h"

#include <QSet>
#include <gtest/gtest.h>
#include <map>

using namespace pastframe;
using FirefoxProfiles::FileContents;
using FirefoxProfiles::FirefoxProcess;

namespace {

// A process's view of the files, in memory.
class FakeFiles final : public FirefoxProfiles::ProcessFiles {
public:
    std::map<QString, FileContents> files;
    QSet<QString> folders;

    FakeFiles& with(const QString& path, const QByteArray& bytes) {
        files[path] = {FileContents::Status::read, bytes};
        return *this;
    }
    FakeFiles& unreadable(const QString& path) {
        files[path] = {FileContents::Status::unreadable, {}};
        return *this;
    }
    FileContents read(const QString& path) override {
        const auto found = files.find(path);
        return found == files.end() ? FileContents{} : found->second;
    }
    bool isFolder(const QString& path) override { return folders.contains(path); }
};

const QString kHome = QStringLiteral("/home/ann");
const QString kDotMozilla = kHome + QStringLiteral("/.mozilla/firefox");
const QString kXdgMozilla = kHome + QStringLiteral("/.config/mozilla/firefox");

FirefoxProcess firefox(QStringList arguments = {}, QStringList openFiles = {}) {
    FirefoxProcess process;
    process.browser = QStringLiteral("firefox-esr");
    process.arguments = QStringList{QStringLiteral("firefox-esr")} + arguments;
    process.openFiles = openFiles;
    process.environment.insert(QStringLiteral("HOME"), kHome);
    process.workingFolder = kHome + QStringLiteral("/work");
    return process;
}

const QByteArray kTwoProfiles = "[General]\nStartWithLastProfile=1\nVersion=2\n\n"
                                "[Profile1]\nName=work\nIsRelative=1\nPath=w0rk.work\n\n"
                                "[Profile0]\nName=default\nIsRelative=1\nPath=d3f.default-esr\nDefault=1\n";

} // namespace

TEST(FirefoxProfiles, TheProfileInUseIsTheOneTheProcessHoldsOpenElseTheOneItWasStartedWith) {
    struct Case {
        const char* name;
        FirefoxProcess process;
        FakeFiles files;
        std::optional<QString> expected;
    };
    FirefoxProcess restarted = firefox();
    restarted.environment.insert(QStringLiteral("XRE_PROFILE_PATH"), QStringLiteral("/data/again"));
    FirefoxProcess noHome = firefox({QStringLiteral("-P"), QStringLiteral("work")});
    noHome.environment.clear();
    FirefoxProcess fork = firefox();
    fork.browser = QStringLiteral("librewolf");
    FakeFiles dotMozilla;
    dotMozilla.folders.insert(kHome + QStringLiteral("/.mozilla"));
    dotMozilla.with(kDotMozilla + QStringLiteral("/profiles.ini"), kTwoProfiles);
    FakeFiles xdgOnly;
    xdgOnly.with(kXdgMozilla + QStringLiteral("/profiles.ini"), kTwoProfiles);
    FakeFiles installs = xdgOnly;
    installs.with(kXdgMozilla + QStringLiteral("/installs.ini"), "[3B6073811A6ABF12]\nDefault=w0rk.work\nLocked=1\n");
    FakeFiles twoInstalls = xdgOnly;
    twoInstalls.with(kXdgMozilla + QStringLiteral("/installs.ini"),
                     "[3B6073811A6ABF12]\nDefault=w0rk.work\n[46F492E0ACFF84D4]\nDefault=d3f.default-esr\n");
    FakeFiles installInProfilesIni;
    installInProfilesIni.with(kXdgMozilla + QStringLiteral("/profiles.ini"),
                              kTwoProfiles + "\n[InstallAAAA]\nDefault=/elsewhere/p\nLocked=1\n");
    FakeFiles absolutePath;
    absolutePath.with(kXdgMozilla + QStringLiteral("/profiles.ini"),
                      "[Profile0]\nName=usb\nIsRelative=0\nPath=/media/usb/profile\n");
    FakeFiles unreadableIni;
    unreadableIni.unreadable(kXdgMozilla + QStringLiteral("/profiles.ini"));

    const Case cases[] = {
        {"the lock it holds, whatever the command line says",
         firefox({QStringLiteral("--profile"), QStringLiteral("/tmp/other")},
                 {QStringLiteral("/usr/lib/firefox-esr/omni.ja"), QStringLiteral("/p/x.default/.parentlock"),
                  QStringLiteral("/p/x.default/places.sqlite")}),
         dotMozilla, QStringLiteral("/p/x.default")},
        {"its databases where the file system takes no locks",
         firefox({}, {QStringLiteral("/nfs/p/places.sqlite"), QStringLiteral("/nfs/p/cookies.sqlite")}),
         {},
         QStringLiteral("/nfs/p")},
        {"databases of two folders",
         firefox({}, {QStringLiteral("/a/places.sqlite"), QStringLiteral("/b/key4.db")}),
         {},
         std::nullopt},
        {"locks of two folders",
         firefox({QStringLiteral("--profile"), QStringLiteral("/p")},
                 {QStringLiteral("/a/.parentlock"), QStringLiteral("/b/.parentlock")}),
         {},
         std::nullopt},
        {"--profile", firefox({QStringLiteral("--profile"), QStringLiteral("/data/p")}), {}, QStringLiteral("/data/p")},
        {"-profile relative to its working folder",
         firefox({QStringLiteral("-profile"), QStringLiteral("p")}),
         {},
         kHome + QStringLiteral("/work/p")},
        {"--profile=", firefox({QStringLiteral("--profile=/data/p")}), {}, QStringLiteral("/data/p")},
        {"options in any letter case",
         firefox({QStringLiteral("-PROFILE"), QStringLiteral("/data/p")}),
         {},
         QStringLiteral("/data/p")},
        {"a restart's profile", restarted, {}, QStringLiteral("/data/again")},
        {"-P by name in ~/.mozilla", firefox({QStringLiteral("-P"), QStringLiteral("work")}), dotMozilla,
         kDotMozilla + QStringLiteral("/w0rk.work")},
        {"-p by name in ~/.config/mozilla without ~/.mozilla", firefox({QStringLiteral("-p"), QStringLiteral("work")}),
         xdgOnly, kXdgMozilla + QStringLiteral("/w0rk.work")},
        {"-P naming no profile", firefox({QStringLiteral("-P"), QStringLiteral("nope")}), xdgOnly, std::nullopt},
        {"-P alone: the user picks at start", firefox({QStringLiteral("-P")}), xdgOnly, std::nullopt},
        {"the one installation's default", firefox(), installs, kXdgMozilla + QStringLiteral("/w0rk.work")},
        {"the installation's default in profiles.ini", firefox(), installInProfilesIni, QStringLiteral("/elsewhere/p")},
        {"two installations: whose default is unsure", firefox(), twoInstalls, std::nullopt},
        {"the older single default", firefox(), dotMozilla, kDotMozilla + QStringLiteral("/d3f.default-esr")},
        {"the only profile, by its absolute path", firefox(), absolutePath, QStringLiteral("/media/usb/profile")},
        {"profiles.ini unreadable", firefox(), unreadableIni, std::nullopt},
        {"no profiles.ini", firefox(), {}, std::nullopt},
        {"no home to look in", noHome, xdgOnly, std::nullopt},
        {"a browser built on Firefox keeps its profiles elsewhere", fork, dotMozilla, std::nullopt},
    };
    for (const Case& test : cases) {
        FakeFiles files = test.files;
        EXPECT_EQ(FirefoxProfiles::profileInUse(test.process, files), test.expected) << test.name;
    }
}

TEST(FirefoxProfiles, UserJsOverridesPrefsJsAndWhatCannotBeReadIsUnknown) {
    const QString profile = QStringLiteral("/p");
    const QByteArray on = "user_pref(\"browser.privatebrowsing.autostart\", true);\n";
    const QByteArray off = "user_pref(\"browser.privatebrowsing.autostart\", false);\n";
    const QByteArray other = "user_pref(\"browser.startup.page\", 3);\n";
    const QByteArray garbled = "user_pref(\"browser.privatebrowsing.autostart\", tr";
    struct Case {
        const char* name;
        std::optional<QByteArray> prefs;
        std::optional<QByteArray> user;
        bool prefsUnreadable;
        std::optional<bool> expected;
    };
    const Case cases[] = {
        {"a new profile", std::nullopt, std::nullopt, false, false},
        {"switched on in prefs.js", on, std::nullopt, false, true},
        {"switched on in prefs.js, user.js sets other things", on, other, false, true},
        {"switched on in user.js", off, on, false, true},
        {"switched off in user.js", on, off, false, false},
        {"prefs.js unreadable", std::nullopt, off, true, std::nullopt},
        {"user.js garbled around it", off, garbled, false, std::nullopt},
        {"prefs.js garbled around it, user.js decides", garbled, off, false, false},
        {"prefs.js garbled around it", garbled, other, false, std::nullopt},
    };
    for (const Case& test : cases) {
        FakeFiles files;
        if (test.prefs)
            files.with(profile + QStringLiteral("/prefs.js"), *test.prefs);
        if (test.prefsUnreadable)
            files.unreadable(profile + QStringLiteral("/prefs.js"));
        if (test.user)
            files.with(profile + QStringLiteral("/user.js"), *test.user);
        EXPECT_EQ(FirefoxProfiles::keepsEveryWindowPrivate(profile, files), test.expected) << test.name;
    }
}
