// The real Firefox ESR's own windows beside its browser windows, in English and in German (from the
// distribution's language pack), with accessibility on: Page Info (Ctrl+I), whose title and text
// hold the page's address and title, and the download dialog ("Opening FILE"), which names the file.
// Neither carries a private marker, nor does Page Info tell which window it serves. With no private
// window open, Page Info of the normal window is recorded. With a private window open, nothing of
// its Page Info or its download dialog may be stored: no frame while one is in front, and black
// where one shows behind the normal window in front, whose frames are stored as usual.
//
// The Save dialogs that the desktop portal draws for Chromium, and for Firefox when asked: another
// program's window, transient for the browser window that asked for it (see RealPortalDialogTest),
// also after the browser lost its X connection while the dialog stayed, with the box it then shows
// for a file of the page's name that is already there, and when Pastframe starts only after that;
// and the one that the portal, slow to answer, drew after the window that asked for it had gone,
// attached to no window.
//
// One language or browser per test; its browser starts and ends with it. Every wait has a bound.
#include "capture/x11/XcbConnection.h"
#include "tests/capture/atspi/RealBrowserDesktop.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TemporaryFolder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <gtest/gtest.h>
#include <signal.h>

using namespace pastframe;
using namespace pastframe::testing;
using namespace pastframe::testing::realbrowsers;

namespace {

struct Language {
    const char* name;
    const char* locale; // Firefox's: its language pack is langpack-<it>@firefox-esr.mozilla.org.xpi
    // How the dialogs' titles begin.
    const char* pageInfo;
    const char* opening;
};

void PrintTo(const Language& language, std::ostream* out) {
    *out << language.name;
}

const Language kLanguages[] = {
    {"English", "en-US", "Page Info", "Opening "},
    {"German", "de", "Seiteninformationen", "\u00d6ffnen von "},
};

// The normal window's page, and the private window's page and file: their words appear nowhere else.
const char* const kNormalTitle = "Kiwi Ledger";
const char* const kNormalPhrase = "HERON QUARTZ LANTERN";
// The normal window's next page, with a dark side: the screen beside the next dialog differs from
// the one beside the first, which would otherwise be dropped as a near-duplicate.
const char* const kNextTitle = "Kiwi Notes";
const char* const kNextPhrase = "WALRUS TOPAZ CATHEDRAL";
const char* const kSecretTitle = "Mango Vault";
const char* const kSecretPhrase = "OTTER CITRINE GALLEON";
const char* const kSecretFile = "mango-vault.zzq";
// What of the private page its dialogs show: the title, the address and the file name all hold them.
const QStringList kSecretWords = {QStringLiteral("mango"), QStringLiteral("vault"), QStringLiteral("otter")};

// Side by side, apart: the normal window in front, the dialog and the private window beside it.
const QRect kNormalArea(0, 0, 900, 700);
const QRect kDialogArea(960, 40, 640, 460);
const QRect kSecretArea(960, 560, 640, 360);

// How many pixels of the area, every other one in each direction, are not black.
int litPixels(const QImage& frame, const QRect& area) {
    const QImage image = frame.convertToFormat(QImage::Format_RGB32);
    int lit = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); y += 2) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); x += 2)
            lit += (line[x] & 0xffffff) != 0 ? 1 : 0;
    }
    return lit;
}

// Where the window's own area is on the screen, as it stands now (a dialog may keep its own size).
// xwininfo, not xdotool, whose position of a framed window is off by the frame.
QRect areaOf(const QString& window) {
    QByteArray info;
    if (!run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}, &info))
        return {};
    const auto value = [&](const char* label) {
        const qsizetype at = info.indexOf(label);
        return at < 0 ? -1 : info.mid(at + qsizetype(qstrlen(label))).trimmed().split('\n').constFirst().toInt();
    };
    return QRect(value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"), value("Height:"));
}

bool pressKeys(const QString& window, const QString& keys) {
    return activate(window) &&
           run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

// Closes a dialog as its user would and waits until it has gone. A key pressed at once after the
// window was activated may reach it before its focus does: it is pressed again until it closes.
bool closeDialog(const QString& window) {
    const auto gone = [&] { return !run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window}); };
    return pumpUntil(
        [&] {
            pressKeys(window, QStringLiteral("Escape"));
            return pumpUntil(gone, 1000);
        },
        kStartMs);
}

// Types an address into a window's address bar and presses Return, again until `arrived` holds:
// the keys may reach the window before its focus does, and the address then goes nowhere.
bool goTo(const QString& window, const QString& address, const std::function<bool()>& arrived) {
    return pumpUntil(
        [&] {
            return pressKeys(window, QStringLiteral("ctrl+l")) &&
                   run(QStringLiteral("xdotool"),
                       {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), address}) &&
                   pressKeys(window, QStringLiteral("Return")) && pumpUntil(arrived, 20'000);
        },
        kStartMs);
}

// The pages and their server, with accessibility on, for a whole suite.
class RealDialogDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (const std::optional<std::string> missing = missingComponent()) {
            s_skip = *missing;
            return;
        }
        s_accessibilityBefore = accessibilityEnabled();
        if (!setAccessibilityEnabled(true)) {
            s_skip = "could not switch accessibility on";
            return;
        }
        s_pages = new TemporaryFolder;
        const auto write = [](const QString& path, const QByteArray& bytes) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        const auto page = [](const char* title, const char* phrase, const char* background, bool darkSide = false) {
            const QString block = darkSide ? QStringLiteral("<div style=\"position: fixed; top: 0; bottom: 0; left: 0; "
                                                            "width: 45%; background: #000\"></div>")
                                           : QString();
            return QStringLiteral("<html><head><title>%1</title></head><body style=\"font: 40px sans-serif; "
                                  "margin-left: %4; background: %3\">%5<h1>%2</h1></body></html>")
                .arg(QString::fromLatin1(title), QString::fromLatin1(phrase), QString::fromLatin1(background),
                     darkSide ? QStringLiteral("50%") : QStringLiteral("0"), block)
                .toUtf8();
        };
        // A file of a type nobody handles: Firefox asks what to do with it.
        if (!write(s_pages->filePath("kiwi.html"), page(kNormalTitle, kNormalPhrase, "#ffffff")) ||
            !write(s_pages->filePath("kiwi-next.html"), page(kNextTitle, kNextPhrase, "#ffffff", true)) ||
            !write(s_pages->filePath("mango.html"), page(kSecretTitle, kSecretPhrase, "#e000e0")) ||
            !write(s_pages->filePath(kSecretFile), QByteArray(40000, '\x5a'))) {
            s_skip = "could not write the pages";
            return;
        }
        s_server = new PageServer;
        if (!s_server->start(s_pages->path()))
            s_skip = s_server->failure();
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
        delete s_pages;
        s_pages = nullptr;
        if (s_accessibilityBefore)
            setAccessibilityEnabled(*s_accessibilityBefore);
    }
    static QString url(const char* file) { return s_server->origin() + QString::fromLatin1(file); }

    // Opens the dialog with `keys` in `window`, waits for it and puts it beside the normal window.
    static std::optional<QString> openDialog(const QString& window, const QString& keys, const QString& title) {
        if (!pressKeys(window, keys))
            return std::nullopt;
        const std::optional<QString> dialog = waitForWindow(title);
        if (!dialog || !realbrowsers::placeAndActivate(*dialog, kDialogArea))
            return std::nullopt;
        return dialog;
    }

    // The dialog in front: no frame; then the normal window in front with the dialog beside it: its
    // frames are stored, and nothing of the dialog is in them.
    static void expectNothingOfTheDialogStored(BrowserRecorder& recorder, const QString& dialog, const QString& normal,
                                               const char* normalPhrase) {
        ASSERT_TRUE(activate(dialog));
        const qsizetype framesBefore = recorder.store->storedFrames.size();
        const qint64 skipsBefore = recorder.engine->privateSkipCount();
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(recorder.tick());
        EXPECT_EQ(recorder.store->storedFrames.size(), framesBefore)
            << "the dialog in front was stored: " << describe(recorder.store->storedFrames);
        EXPECT_EQ(recorder.engine->privateSkipCount(), skipsBefore + 3);

        ASSERT_TRUE(activate(normal));
        const QString word = QString::fromLatin1(normalPhrase).section(u' ', 0, 0);
        bool recorded = false;
        for (QDeadlineTimer deadline(kTickMs); !recorded && !deadline.hasExpired();) {
            ASSERT_TRUE(recorder.tick());
            const QList<MemoryFrame>& frames = recorder.store->storedFrames; // newest first
            recorded = frames.size() > framesBefore && frames.constFirst().text.contains(word);
        }
        EXPECT_TRUE(recorded) << "the normal window was not recorded beside the dialog; stored: "
                              << describe(recorder.store->storedFrames);
        // The dialog's own area, less a margin for its edges.
        const QRect dialogInside = areaOf(dialog).adjusted(10, 10, -10, -10);
        ASSERT_FALSE(dialogInside.isEmpty()) << "the dialog's place is unknown";
        ASSERT_FALSE(dialogInside.intersects(areaOf(normal))) << "the normal window covers the dialog";
        int leaking = 0;
        for (qsizetype i = 0; i + framesBefore < recorder.store->storedFrames.size(); ++i) {
            const MemoryFrame& frame = recorder.store->storedFrames[i];
            ASSERT_FALSE(frame.image.isNull());
            const int lit = litPixels(frame.image, dialogInside);
            if (lit > 0)
                frame.image.save(QStringLiteral("/tmp/pastframe-dialog-leak-%1.png").arg(++leaking));
            EXPECT_EQ(lit, 0) << "pixels of the dialog in a frame of "
                              << qPrintable(frame.context.windowTitle.value_or(QStringLiteral("-")));
        }
    }

    static void expectNoSecretWords(const BrowserRecorder& recorder) {
        for (const MemoryFrame& frame : recorder.store->storedFrames) {
            for (const QString& word : kSecretWords) {
                EXPECT_FALSE(frame.text.contains(word, Qt::CaseInsensitive))
                    << "the private page's " << qPrintable(word) << " was stored in a frame of "
                    << qPrintable(frame.context.windowTitle.value_or(QStringLiteral("-")));
                EXPECT_FALSE(frame.context.windowTitle &&
                             frame.context.windowTitle->contains(word, Qt::CaseInsensitive))
                    << "a frame titled " << qPrintable(*frame.context.windowTitle) << " was stored";
            }
        }
    }

    static inline TemporaryFolder* s_pages = nullptr;
    static inline PageServer* s_server = nullptr;
    static inline std::optional<bool> s_accessibilityBefore;
    static inline std::string s_skip;
};

class RealBrowserDialogTest : public RealDialogDesktop, public ::testing::WithParamInterface<Language> {
protected:
    void SetUp() override {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        const QString pack =
            QStringLiteral("/usr/lib/firefox-esr/browser/extensions/langpack-%1@firefox-esr.mozilla.org.xpi")
                .arg(QString::fromLatin1(GetParam().locale));
        if (QLatin1String(GetParam().locale) != QLatin1String("en-US") && !QFileInfo::exists(pack))
            GTEST_SKIP() << qPrintable(pack) << " is missing (scripts/setup.sh installs the firefox-esr-l10n packages)";
    }
};

} // namespace

TEST_P(RealBrowserDialogTest, ThePrivateWindowsPageInfoAndDownloadDialogAreNeverStored) {
    const Language& language = GetParam();
    TemporaryFolder folder;
    const QString profile = folder.filePath("firefox");
    ASSERT_TRUE(
        writeFirefoxProfile(profile, QStringLiteral("user_pref(\"intl.locale.requested\", \"%1\");\n"
                                                    "user_pref(\"browser.download.always_ask_before_handling_new_"
                                                    "types\", true);\n")
                                         .arg(QString::fromLatin1(language.locale))));
    Program firefox(QStringLiteral("firefox-esr"),
                    firefoxFlagsFor(profile, kNormalArea.size()) + QStringList{url("kiwi.html")});
    ASSERT_TRUE(firefox.started());
    const std::optional<QString> normal = waitForWindow(QString::fromLatin1(kNormalTitle));
    ASSERT_TRUE(normal) << "Firefox did not show its window";
    ASSERT_TRUE(realbrowsers::placeAndActivate(*normal, kNormalArea));
    const QString pageInfo = QString::fromUtf8(language.pageInfo);

    // No private window open: the normal window's Page Info is recorded.
    {
        const std::optional<QString> dialog = openDialog(*normal, QStringLiteral("ctrl+i"), pageInfo);
        ASSERT_TRUE(dialog) << "Page Info did not show";
        BrowserRecorder recorder;
        ASSERT_TRUE(recorder.settle());
        ASSERT_TRUE(activate(*dialog));
        bool recorded = false;
        for (QDeadlineTimer deadline(kTickMs); !recorded && !deadline.hasExpired();) {
            ASSERT_TRUE(recorder.tick());
            const QList<MemoryFrame>& frames = recorder.store->storedFrames;
            recorded = !frames.isEmpty() && frames.constFirst().context.windowTitle &&
                       frames.constFirst().context.windowTitle->startsWith(pageInfo) &&
                       frames.constFirst().text.contains(QStringLiteral("kiwi"), Qt::CaseInsensitive);
        }
        EXPECT_TRUE(recorded) << "Page Info of the normal window was not recorded; stored: "
                              << describe(recorder.store->storedFrames);
        ASSERT_TRUE(closeDialog(*dialog));
    }

    // A private window open beside it.
    ASSERT_TRUE(run(QStringLiteral("firefox-esr"),
                    firefoxFlagsFor(profile, kSecretArea.size()) +
                        QStringList{QStringLiteral("--private-window"), url("mango.html")},
                    nullptr, kStartMs));
    const std::optional<QString> secret = waitForWindow(QString::fromLatin1(kSecretTitle));
    ASSERT_TRUE(secret) << "Firefox's private window did not show";
    ASSERT_TRUE(realbrowsers::placeAndActivate(*secret, kSecretArea));
    BrowserRecorder recorder;
    ASSERT_TRUE(recorder.settle());
    {
        SCOPED_TRACE("Page Info of the private window");
        const std::optional<QString> dialog = openDialog(*secret, QStringLiteral("ctrl+i"), pageInfo);
        ASSERT_TRUE(dialog) << "Page Info did not show";
        expectNothingOfTheDialogStored(recorder, *dialog, *normal, kNormalPhrase);
        ASSERT_TRUE(closeDialog(*dialog));
    }
    ASSERT_TRUE(goTo(*normal, url("kiwi-next.html"), [] {
        return waitForWindow(QString::fromLatin1(kNextTitle), 0).has_value();
    })) << "the normal window's next page did not show";
    {
        SCOPED_TRACE("the private window's download dialog");
        const QString opening = QString::fromUtf8(language.opening) + QString::fromLatin1(kSecretFile);
        ASSERT_TRUE(goTo(*secret, url(kSecretFile), [&] { return waitForWindow(opening, 0).has_value(); }))
            << "the download dialog did not show";
        const std::optional<QString> dialog = waitForWindow(opening);
        ASSERT_TRUE(dialog && realbrowsers::placeAndActivate(*dialog, kDialogArea))
            << "the download dialog did not show";
        expectNothingOfTheDialogStored(recorder, *dialog, *normal, kNextPhrase);
        ASSERT_TRUE(closeDialog(*dialog));
    }
    expectNoSecretWords(recorder);
    std::printf("[ NOTE     ] %s: %lld frames stored beside the private window's dialogs\n", language.name,
                static_cast<long long>(recorder.store->storedFrames.size()));
}

INSTANTIATE_TEST_SUITE_P(Languages, RealBrowserDialogTest, ::testing::ValuesIn(kLanguages),
                         [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.name); });

namespace {

// A browser that stops answering (its whole process group stopped) and whose window the user kills
// with xkill, which closes the browser's X connection. Let go again when it goes, so that the browser
// ends on its own once it finds its connection closed. The X server gives the next client that
// connects the closed connection's ids: a client that makes no window takes them at once and holds
// them while this lives, so that no program the test does not know of (another test's, on a busy
// machine) makes a window under the killed window's id.
class HungBrowser {
public:
    HungBrowser(qint64 processId, const QString& window) : m_group(pid_t(processId)) {
        if (::kill(-m_group, SIGSTOP) != 0 || !run(QStringLiteral("xkill"), {QStringLiteral("-id"), window}))
            return;
        m_idsHolder = x11::XcbConnection::open();
        m_windowGone =
            m_idsHolder && pumpUntil(
                               [&] {
                                   return !run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window});
                               },
                               kStartMs);
    }
    ~HungBrowser() { ::kill(-m_group, SIGCONT); }
    HungBrowser(const HungBrowser&) = delete;
    HungBrowser& operator=(const HungBrowser&) = delete;

    bool windowGone() const { return m_windowGone; }

private:
    pid_t m_group;
    std::unique_ptr<x11::XcbConnection> m_idsHolder;
    bool m_windowGone = false;
};

// The desktop portal's dialogs: its GTK backend's windows carry this instance name.
const QString kPortalInstance = QStringLiteral("xdg-desktop-portal-gtk");

// Whether the session bus starts the desktop portal and it offers a file chooser.
bool portalAnswers() {
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.portal.FileChooser") << QStringLiteral("version");
    return QDBusConnection::sessionBus().call(get, QDBus::Block, 25'000).type() == QDBusMessage::ReplyMessage;
}

// The portal's dialog on the screen, waited for.
std::optional<QString> waitForPortalDialog() {
    std::optional<QString> found;
    pumpUntil(
        [&] {
            QByteArray ids;
            if (!run(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--classname"),
                      QStringLiteral("^%1$").arg(kPortalInstance)},
                     &ids))
                return false;
            const QStringList windows = QString::fromLatin1(ids).split(u'\n', Qt::SkipEmptyParts);
            if (windows.isEmpty())
                return false;
            found = windows.constLast();
            return true;
        },
        kStartMs);
    return found;
}

// Chromium's Save and print dialogs, and Firefox's Save dialog when it is asked to use the portal,
// are drawn by the desktop portal: another program, whose window is transient for the browser window
// that asked, its file name the page's title. The portal's dialog of a normal window is recorded; nothing of the one of
// a private window may be stored: no frame while it is in front, black where it shows behind the normal window in
// front.
class RealPortalDialogTest : public RealDialogDesktop {
protected:
    void SetUp() override {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        if (!QFileInfo::exists(QStringLiteral("/usr/libexec/xdg-desktop-portal-gtk")))
            GTEST_SKIP() << "xdg-desktop-portal-gtk is not installed (scripts/setup.sh installs it)";
        if (!portalAnswers())
            GTEST_SKIP() << "the desktop portal did not start on the session's bus";
    }

    // The portal's dialog that `keys` open in the window, waited for and put beside the normal window.
    static std::optional<QString> openPortalDialog(const QString& window, const QString& keys) {
        if (!pressKeys(window, keys))
            return std::nullopt;
        const std::optional<QString> dialog = waitForPortalDialog();
        if (!dialog || !realbrowsers::placeAndActivate(*dialog, kDialogArea))
            return std::nullopt;
        return dialog;
    }

    // The Save dialog of the normal window (on its first page), whose window lives, opened beside
    // another portal dialog left out and put where the private window was: recorded under the
    // portal's name, with the page's words. Closed again.
    static void expectTheNormalWindowsSaveDialogRecorded(BrowserRecorder& recorder, const QString& normal);
};

// A normal Chromium window on `normalPage` and, in another Chromium, an Incognito one on `secretPage`,
// each in its place, the Incognito one active. Their profiles are the folder's "normal" and
// "incognito".
struct NormalAndIncognitoChromium {
    std::unique_ptr<Program> normalBrowser;
    std::unique_ptr<Program> incognitoBrowser;
    QString normal;
    QString secret;
};

// Nothing when a browser or its window did not come; `failure` says which.
std::optional<NormalAndIncognitoChromium>
showNormalAndIncognitoChromium(TemporaryFolder& folder, const QString& normalPage, const QString& secretPage,
                               std::string* failure,
                               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    NormalAndIncognitoChromium shown;
    shown.normalBrowser = std::make_unique<Program>(
        QStringLiteral("chromium"),
        chromiumFlagsFor(folder.filePath("normal"), kNormalArea.size()) + QStringList{normalPage}, environment);
    const std::optional<QString> normal =
        shown.normalBrowser->started() ? waitForWindow(QString::fromLatin1(kNormalTitle)) : std::nullopt;
    if (!normal || !realbrowsers::placeAndActivate(*normal, kNormalArea)) {
        *failure = "Chromium did not show its window";
        return std::nullopt;
    }
    shown.incognitoBrowser =
        std::make_unique<Program>(QStringLiteral("chromium"),
                                  chromiumFlagsFor(folder.filePath("incognito"), kSecretArea.size()) +
                                      QStringList{QStringLiteral("--incognito"), secretPage},
                                  environment);
    const std::optional<QString> secret =
        shown.incognitoBrowser->started() ? waitForWindow(QString::fromLatin1(kSecretTitle)) : std::nullopt;
    if (!secret || !realbrowsers::placeAndActivate(*secret, kSecretArea)) {
        *failure = "Chromium's Incognito window did not show";
        return std::nullopt;
    }
    shown.normal = *normal;
    shown.secret = *secret;
    return shown;
}

} // namespace

TEST_F(RealPortalDialogTest, AChromiumIncognitoWindowsSaveAndPrintDialogsAreNeverStored) {
    TemporaryFolder folder;
    const QString profile = folder.filePath("chromium");
    Program chromium(QStringLiteral("chromium"),
                     chromiumFlagsFor(profile, kNormalArea.size()) + QStringList{url("kiwi.html")});
    ASSERT_TRUE(chromium.started());
    const std::optional<QString> normal = waitForWindow(QString::fromLatin1(kNormalTitle));
    ASSERT_TRUE(normal) << "Chromium did not show its window";
    ASSERT_TRUE(realbrowsers::placeAndActivate(*normal, kNormalArea));

    // The normal window's Save dialog is recorded, under the portal's name.
    {
        const std::optional<QString> dialog = openPortalDialog(*normal, QStringLiteral("ctrl+s"));
        ASSERT_TRUE(dialog) << "the portal did not show Chromium's Save dialog";
        BrowserRecorder recorder;
        ASSERT_TRUE(recorder.settle());
        ASSERT_TRUE(activate(*dialog));
        bool recorded = false;
        for (QDeadlineTimer deadline(kTickMs); !recorded && !deadline.hasExpired();) {
            ASSERT_TRUE(recorder.tick());
            const QList<MemoryFrame>& frames = recorder.store->storedFrames;
            recorded = !frames.isEmpty() &&
                       frames.constFirst().context.appBundleIdentifier.value_or(QString()).compare(
                           kPortalInstance, Qt::CaseInsensitive) == 0 &&
                       frames.constFirst().text.contains(QStringLiteral("kiwi"), Qt::CaseInsensitive);
        }
        EXPECT_TRUE(recorded) << "the normal window's Save dialog was not recorded; stored: "
                              << describe(recorder.store->storedFrames);
        ASSERT_TRUE(closeDialog(*dialog));
    }

    // An Incognito window beside it, in the same Chromium.
    ASSERT_TRUE(run(QStringLiteral("chromium"),
                    chromiumFlagsFor(profile, kSecretArea.size()) +
                        QStringList{QStringLiteral("--incognito"), url("mango.html")},
                    nullptr, kStartMs));
    const std::optional<QString> secret = waitForWindow(QString::fromLatin1(kSecretTitle));
    ASSERT_TRUE(secret) << "Chromium's Incognito window did not show";
    ASSERT_TRUE(realbrowsers::placeAndActivate(*secret, kSecretArea));
    BrowserRecorder recorder;
    ASSERT_TRUE(recorder.settle());
    {
        SCOPED_TRACE("the Incognito window's Save dialog");
        const std::optional<QString> dialog = openPortalDialog(*secret, QStringLiteral("ctrl+s"));
        ASSERT_TRUE(dialog) << "the portal did not show the Incognito window's Save dialog";
        expectNothingOfTheDialogStored(recorder, *dialog, *normal, kNormalPhrase);
        ASSERT_TRUE(closeDialog(*dialog));
    }
    ASSERT_TRUE(goTo(*normal, url("kiwi-next.html"), [] {
        return waitForWindow(QString::fromLatin1(kNextTitle), 0).has_value();
    })) << "the normal window's next page did not show";
    {
        // Chromium's own print preview hands over to the system's dialog, which the portal draws.
        SCOPED_TRACE("the Incognito window's print dialog");
        const std::optional<QString> dialog = openPortalDialog(*secret, QStringLiteral("ctrl+shift+p"));
        ASSERT_TRUE(dialog) << "the portal did not show the Incognito window's print dialog";
        expectNothingOfTheDialogStored(recorder, *dialog, *normal, kNextPhrase);
        ASSERT_TRUE(closeDialog(*dialog));
    }
    expectNoSecretWords(recorder);
    std::printf("[ NOTE     ] %lld frames stored beside the Incognito window's Save and print dialogs\n",
                static_cast<long long>(recorder.store->storedFrames.size()));
}

// A private window's title names the private window in its dialogs' ("Save As - PAGE — Mozilla
// Firefox Private Browsing"); a Firefox in permanent private browsing names it nowhere.
TEST_F(RealPortalDialogTest, AFirefoxPrivateWindowsPortalSaveDialogIsNeverStored) {
    struct Case {
        const char* name;
        // A Firefox of its own on a profile in permanent private browsing, rather than a private
        // window of the normal window's Firefox.
        bool permanentlyPrivate;
    };
    const Case cases[] = {{"a private window", false}, {"a Firefox in permanent private browsing", true}};
    // Firefox draws its own file chooser unless asked to use the portal's.
    const QString usePortal = QStringLiteral("user_pref(\"widget.use-xdg-desktop-portal.file-picker\", 1);\n");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TemporaryFolder folder;
        const QString profile = folder.filePath("firefox");
        ASSERT_TRUE(writeFirefoxProfile(profile, usePortal));
        Program firefox(QStringLiteral("firefox-esr"),
                        firefoxFlagsFor(profile, kNormalArea.size()) + QStringList{url("kiwi.html")});
        ASSERT_TRUE(firefox.started());
        const std::optional<QString> normal = waitForWindow(QString::fromLatin1(kNormalTitle));
        ASSERT_TRUE(normal) << "Firefox did not show its window";
        ASSERT_TRUE(realbrowsers::placeAndActivate(*normal, kNormalArea));
        std::optional<Program> quietFox;
        if (test.permanentlyPrivate) {
            // What "Never remember history" writes.
            const QString quietProfile = folder.filePath("quietfox");
            ASSERT_TRUE(writeFirefoxProfile(quietProfile, usePortal));
            QFile prefs(quietProfile + QStringLiteral("/prefs.js"));
            ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
            prefs.write("user_pref(\"browser.privatebrowsing.autostart\", true);\n");
            prefs.close();
            quietFox.emplace(QStringLiteral("firefox-esr"),
                             firefoxFlagsFor(quietProfile, kSecretArea.size()) +
                                 QStringList{QStringLiteral("--no-remote"), url("mango.html")});
            ASSERT_TRUE(quietFox->started());
        } else {
            ASSERT_TRUE(run(QStringLiteral("firefox-esr"),
                            firefoxFlagsFor(profile, kSecretArea.size()) +
                                QStringList{QStringLiteral("--private-window"), url("mango.html")},
                            nullptr, kStartMs));
        }
        const std::optional<QString> secret = waitForWindow(QString::fromLatin1(kSecretTitle));
        ASSERT_TRUE(secret) << "Firefox's private window did not show";
        ASSERT_TRUE(realbrowsers::placeAndActivate(*secret, kSecretArea));
        BrowserRecorder recorder;
        ASSERT_TRUE(recorder.settle());
        const std::optional<QString> dialog = openPortalDialog(*secret, QStringLiteral("ctrl+s"));
        ASSERT_TRUE(dialog) << "the portal did not show the private window's Save dialog";
        expectNothingOfTheDialogStored(recorder, *dialog, *normal, kNormalPhrase);
        ASSERT_TRUE(closeDialog(*dialog));
        expectNoSecretWords(recorder);
        std::printf("[ NOTE     ] %s: %lld frames stored beside the private window's portal Save dialog\n", test.name,
                    static_cast<long long>(recorder.store->storedFrames.size()));
    }
}

// A browser that hangs, and whose window the user then kills with xkill: the server closes the
// browser's X connection and every window of it goes, while its request to the portal stays open and
// the portal's Save dialog stays on the screen, its transient-for naming a window that no longer
// exists. Nothing of the Incognito window's dialog may be stored then either. The normal window is
// another Chromium's, which lives on.
TEST_F(RealPortalDialogTest, AnIncognitoWindowsSaveDialogIsNeverStoredOnceItsBrowserLostItsXConnection) {
    TemporaryFolder folder;
    std::string failure;
    const std::optional<NormalAndIncognitoChromium> browsers =
        showNormalAndIncognitoChromium(folder, url("kiwi.html"), url("mango.html"), &failure);
    ASSERT_TRUE(browsers) << failure;
    const std::optional<QString> normal = browsers->normal;
    const std::optional<QString> secret = browsers->secret;
    BrowserRecorder recorder;
    ASSERT_TRUE(recorder.settle());
    const std::optional<QString> dialog = openPortalDialog(*secret, QStringLiteral("ctrl+s"));
    ASSERT_TRUE(dialog) << "the portal did not show the Incognito window's Save dialog";
    {
        SCOPED_TRACE("while the browser lives");
        expectNothingOfTheDialogStored(recorder, *dialog, *normal, kNormalPhrase);
    }

    const HungBrowser hung(browsers->incognitoBrowser->processId(), *secret);
    ASSERT_TRUE(hung.windowGone()) << "the Incognito window stayed";
    ASSERT_TRUE(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), *dialog}))
        << "the dialog went with the browser's connection";
    ASSERT_TRUE(goTo(*normal, url("kiwi-next.html"), [] {
        return waitForWindow(QString::fromLatin1(kNextTitle), 0).has_value();
    })) << "the normal window's next page did not show";
    {
        SCOPED_TRACE("once the browser lost its X connection");
        expectNothingOfTheDialogStored(recorder, *dialog, *normal, kNextPhrase);
    }
    ASSERT_TRUE(closeDialog(*dialog));
    expectNoSecretWords(recorder);
    std::printf("[ NOTE     ] %lld frames stored beside the Save dialog of an Incognito window whose browser is gone\n",
                static_cast<long long>(recorder.store->storedFrames.size()));
}

namespace {

// Chromium's Save dialog opens in `folder`, as it opens in the download folder unless told otherwise.
bool writeChromiumSaveFolder(const QString& profile, const QString& folder) {
    if (!QDir().mkpath(profile + QStringLiteral("/Default")))
        return false;
    const QJsonObject inFolder{{QStringLiteral("default_directory"), folder}};
    const QByteArray preferences =
        QJsonDocument(QJsonObject{{QStringLiteral("savefile"), inFolder}, {QStringLiteral("download"), inFolder}})
            .toJson();
    QFile file(profile + QStringLiteral("/Default/Preferences"));
    return file.open(QIODevice::WriteOnly) && file.write(preferences) == preferences.size();
}

// The window that `window` is transient for, as xprop reads it: 0 for none, nullopt when it cannot
// be read.
std::optional<qulonglong> transientForOf(const QString& window) {
    QByteArray transientFor;
    if (!run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_TRANSIENT_FOR")},
             &transientFor))
        return std::nullopt;
    // "WM_TRANSIENT_FOR(WINDOW): window id # 0x2a00007", or "WM_TRANSIENT_FOR:  not found."
    if (!transientFor.contains('#'))
        return transientFor.contains("not found") ? std::optional<qulonglong>(0) : std::nullopt;
    bool read = false;
    const qulonglong owner = transientFor.mid(transientFor.lastIndexOf('#') + 1).trimmed().toULongLong(&read, 16);
    return read ? std::optional<qulonglong>(owner) : std::nullopt;
}

// The window that the portal shows for `dialog` (transient for it), waited for.
std::optional<QString> portalWindowFor(const QString& dialog, int limitMs) {
    std::optional<QString> found;
    pumpUntil(
        [&] {
            QByteArray ids;
            if (!run(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--classname"),
                      QStringLiteral("^%1$").arg(kPortalInstance)},
                     &ids))
                return false;
            for (const QString& id : QString::fromLatin1(ids).split(u'\n', Qt::SkipEmptyParts))
                if (id != dialog && transientForOf(id) == dialog.toULongLong()) {
                    found = id;
                    return true;
                }
            return false;
        },
        limitMs);
    return found;
}

} // namespace

void RealPortalDialogTest::expectTheNormalWindowsSaveDialogRecorded(BrowserRecorder& recorder, const QString& normal) {
    ASSERT_TRUE(pressKeys(normal, QStringLiteral("ctrl+s")));
    const std::optional<QString> ordinary = portalWindowFor(normal, kStartMs);
    ASSERT_TRUE(ordinary) << "the portal did not show the normal window's Save dialog";
    ASSERT_TRUE(realbrowsers::placeAndActivate(*ordinary, kSecretArea));
    const qsizetype framesBefore = recorder.store->storedFrames.size();
    bool recorded = false;
    for (QDeadlineTimer deadline(kTickMs); !recorded && !deadline.hasExpired();) {
        ASSERT_TRUE(recorder.tick());
        const QList<MemoryFrame>& frames = recorder.store->storedFrames;
        recorded = frames.size() > framesBefore &&
                   frames.constFirst().context.appBundleIdentifier.value_or(QString()).compare(
                       kPortalInstance, Qt::CaseInsensitive) == 0 &&
                   frames.constFirst().text.contains(QStringLiteral("kiwi"), Qt::CaseInsensitive);
    }
    EXPECT_TRUE(recorded) << "the normal window's Save dialog was not recorded; stored: "
                          << describe(recorder.store->storedFrames);
    ASSERT_TRUE(closeDialog(*ordinary));
}

// The portal's Save dialog asks before it replaces a file: Return with the name of a file that is
// already there shows its box ("A file named 'PAGE.html' already exists. Do you want to replace
// it?"), a window of the portal's transient for the Save dialog that names the page's title. Opened
// once the Incognito window's browser hung and its window was killed, it names a dialog whose chain
// ends at a window that no longer exists; nothing of it may be stored, in front or behind, nor of the
// Save dialog around it.
TEST_F(RealPortalDialogTest, TheReplaceBoxOfAnIncognitoWindowsSaveDialogIsNeverStoredOnceItsBrowserLostItsXConnection) {
    TemporaryFolder folder;
    const QString downloads = folder.filePath("downloads");
    ASSERT_TRUE(QDir().mkpath(downloads));
    // What Chromium names the page's file: its title, as HTML.
    QFile existing(downloads + QStringLiteral("/%1.html").arg(QString::fromLatin1(kSecretTitle)));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    // Chromium keeps its single-instance socket in a folder of the temporary files' folder, which a
    // browser killed rather than ended leaves behind there.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), folder.path());
    ASSERT_TRUE(writeChromiumSaveFolder(folder.filePath("incognito"), downloads));
    std::string failure;
    const std::optional<NormalAndIncognitoChromium> browsers =
        showNormalAndIncognitoChromium(folder, url("kiwi.html"), url("mango.html"), &failure, environment);
    ASSERT_TRUE(browsers) << failure;
    const std::optional<QString> normal = browsers->normal;
    const std::optional<QString> secret = browsers->secret;
    BrowserRecorder recorder;
    ASSERT_TRUE(recorder.settle());
    const std::optional<QString> dialog = openPortalDialog(*secret, QStringLiteral("ctrl+s"));
    ASSERT_TRUE(dialog) << "the portal did not show the Incognito window's Save dialog";
    {
        SCOPED_TRACE("the Save dialog while the browser lives");
        expectNothingOfTheDialogStored(recorder, *dialog, *normal, kNormalPhrase);
    }

    const HungBrowser hung(browsers->incognitoBrowser->processId(), *secret);
    ASSERT_TRUE(hung.windowGone()) << "the Incognito window stayed";
    // Return may reach the dialog before its focus does; pressed again only while no box has come, since
    // Return in the box would replace the file.
    std::optional<QString> box;
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (!(box = portalWindowFor(*dialog, 0)))
                pressKeys(*dialog, QStringLiteral("Return"));
            return (box = portalWindowFor(*dialog, 5000)).has_value();
        },
        kStartMs))
        << "the Save dialog showed no box for the file that is already there";
    ASSERT_TRUE(goTo(*normal, url("kiwi-next.html"), [] {
        return waitForWindow(QString::fromLatin1(kNextTitle), 0).has_value();
    })) << "the normal window's next page did not show";
    const qsizetype framesBefore = recorder.store->storedFrames.size();
    {
        SCOPED_TRACE("the box, once the browser lost its X connection");
        expectNothingOfTheDialogStored(recorder, *box, *normal, kNextPhrase);
    }
    const QRect dialogInside = areaOf(*dialog).adjusted(10, 10, -10, -10);
    ASSERT_FALSE(dialogInside.isEmpty()) << "the Save dialog's place is unknown";
    for (qsizetype i = 0; i + framesBefore < recorder.store->storedFrames.size(); ++i) {
        const MemoryFrame& frame = recorder.store->storedFrames[i];
        EXPECT_EQ(litPixels(frame.image, dialogInside), 0) << "pixels of the Save dialog around the box";
        EXPECT_FALSE(frame.text.contains(QStringLiteral("already exists"), Qt::CaseInsensitive))
            << "the box's words were stored";
    }
    ASSERT_TRUE(closeDialog(*box));
    ASSERT_TRUE(closeDialog(*dialog));
    expectNoSecretWords(recorder);
    std::printf("[ NOTE     ] %lld frames stored beside the replace box of an Incognito window whose browser is gone\n",
                static_cast<long long>(recorder.store->storedFrames.size()));
}

// The browser hangs and its window is killed with xkill before Pastframe starts: the portal's Save
// dialog stays, transient for a window that no longer exists, and nothing that started afterwards
// can tell whose window it was. The X client that connects next takes the browser's ids; here one
// that makes no window (HungBrowser's), so that the dialog's window stays gone. Nothing of the Incognito window's
// dialog may be stored, in front or behind, by that start nor by the next. The Save dialog of the
// normal window beside it is still recorded.
TEST_F(RealPortalDialogTest, AnIncognitoWindowsSaveDialogIsNeverStoredByAStartAfterItsBrowserLostItsXConnection) {
    TemporaryFolder folder;
    std::string failure;
    const std::optional<NormalAndIncognitoChromium> browsers =
        showNormalAndIncognitoChromium(folder, url("kiwi.html"), url("mango.html"), &failure);
    ASSERT_TRUE(browsers) << failure;
    const std::optional<QString> normal = browsers->normal;
    const std::optional<QString> secret = browsers->secret;
    const std::optional<QString> dialog = openPortalDialog(*secret, QStringLiteral("ctrl+s"));
    ASSERT_TRUE(dialog) << "the portal did not show the Incognito window's Save dialog";

    const HungBrowser hung(browsers->incognitoBrowser->processId(), *secret);
    ASSERT_TRUE(hung.windowGone()) << "the Incognito window stayed";
    ASSERT_TRUE(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), *dialog}))
        << "the dialog went with the browser's connection";
    for (const bool nextStart : {false, true}) {
        SCOPED_TRACE(nextStart ? "the next start" : "a start");
        ASSERT_FALSE(run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), *secret}))
            << "another window took the Incognito window's id";
        BrowserRecorder recorder;
        ASSERT_TRUE(recorder.settle());
        expectNothingOfTheDialogStored(recorder, *dialog, *normal, kNormalPhrase);
        expectNoSecretWords(recorder);
        std::printf(
            "[ NOTE     ] %s: %lld frames stored beside the Save dialog of an Incognito window gone before it\n",
            nextStart ? "the next start" : "a start", static_cast<long long>(recorder.store->storedFrames.size()));
        if (!nextStart)
            continue;

        expectTheNormalWindowsSaveDialogRecorded(recorder, *normal);
    }
    ASSERT_TRUE(closeDialog(*dialog));
}

namespace {

// The desktop portal's GTK backend held still (its process stopped) while this lives, as a backend
// slow to answer. A backend of its own: one that attached a dialog to a window before keeps that
// window's id, and attaches the next dialog asked for under the id to it unasked, whether or not the
// window is still there.
class HeldPortalBackend {
public:
    HeldPortalBackend() {
        const QString name = QStringLiteral("org.freedesktop.impl.portal.desktop.gtk");
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        if (!bus)
            return;
        if (const QDBusReply<uint> running = bus->servicePid(name); running.isValid()) {
            ::kill(pid_t(running.value()), SIGTERM);
            if (!pumpUntil([&] { return !bus->isServiceRegistered(name).value(); }, kStartMs))
                return;
        }
        if (!bus->startService(name).isValid())
            return;
        const QDBusReply<uint> process = bus->servicePid(name);
        if (process.isValid() && ::kill(pid_t(process.value()), SIGSTOP) == 0)
            m_process = pid_t(process.value());
    }
    ~HeldPortalBackend() {
        if (held())
            ::kill(m_process, SIGCONT);
    }
    HeldPortalBackend(const HeldPortalBackend&) = delete;
    HeldPortalBackend& operator=(const HeldPortalBackend&) = delete;

    bool held() const { return m_process > 0; }

private:
    pid_t m_process = 0;
};

// The requests for a file chooser that reach the desktop portal, as the session bus passes them on
// (dbus-monitor): a program's request has left it once the portal has it.
class PortalRequests {
public:
    PortalRequests() {
        m_monitor.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--session"),
                         QStringLiteral("type='method_call',interface='org.freedesktop.portal.FileChooser'")});
        // The bus takes its name from a monitor once it watches.
        m_watching = m_monitor.waitForStarted() && seen("member=NameLost", kStartMs);
    }
    ~PortalRequests() {
        m_monitor.kill();
        m_monitor.waitForFinished();
    }
    PortalRequests(const PortalRequests&) = delete;
    PortalRequests& operator=(const PortalRequests&) = delete;

    bool watching() const { return m_watching; }
    bool saveFileAsked() { return seen("member=SaveFile", kStartMs); }

private:
    bool seen(const char* word, int limitMs) {
        return pumpUntil(
            [&] {
                m_output += m_monitor.readAllStandardOutput();
                return m_output.contains(word);
            },
            limitMs);
    }

    QProcess m_monitor;
    QByteArray m_output;
    bool m_watching = false;
};

} // namespace

// A portal slow to draw the Save dialog (its backend held still here) while the Incognito window
// that asked for it hangs and is killed with xkill: by the time the backend draws the dialog, the
// window it was asked for is gone, the backend cannot attach the dialog to it and shows it transient
// for no window, the page's name in it. Nothing of it may be stored, in front or behind, while the
// Save dialog of the normal window beside it, attached to that window, is recorded.
TEST_F(RealPortalDialogTest, AnIncognitoWindowsSaveDialogThatThePortalAttachedToNoWindowIsNeverStored) {
    TemporaryFolder folder;
    std::string failure;
    const std::optional<NormalAndIncognitoChromium> browsers =
        showNormalAndIncognitoChromium(folder, url("kiwi.html"), url("mango.html"), &failure);
    ASSERT_TRUE(browsers) << failure;
    PortalRequests requests;
    ASSERT_TRUE(requests.watching()) << "could not watch the session bus (dbus-monitor)";
    std::optional<HungBrowser> hung;
    {
        HeldPortalBackend backend;
        ASSERT_TRUE(backend.held()) << "could not find the portal's GTK backend on the session bus";
        ASSERT_TRUE(pressKeys(browsers->secret, QStringLiteral("ctrl+s")));
        ASSERT_TRUE(requests.saveFileAsked()) << "Chromium did not ask the portal for its Save dialog";
        hung.emplace(browsers->incognitoBrowser->processId(), browsers->secret);
        ASSERT_TRUE(hung->windowGone()) << "the Incognito window stayed";
    }
    const std::optional<QString> dialog = waitForPortalDialog();
    ASSERT_TRUE(dialog) << "the portal did not show the Incognito window's Save dialog";
    ASSERT_EQ(transientForOf(*dialog), 0u) << "the portal attached the dialog to a window";
    ASSERT_TRUE(realbrowsers::placeAndActivate(*dialog, kDialogArea));

    BrowserRecorder recorder;
    ASSERT_TRUE(recorder.settle());
    expectNothingOfTheDialogStored(recorder, *dialog, browsers->normal, kNormalPhrase);
    expectTheNormalWindowsSaveDialogRecorded(recorder, browsers->normal);
    expectNoSecretWords(recorder);
    std::printf("[ NOTE     ] %lld frames stored beside the Save dialog that the portal attached to no window\n",
                static_cast<long long>(recorder.store->storedFrames.size()));
    ASSERT_TRUE(closeDialog(*dialog));
}
