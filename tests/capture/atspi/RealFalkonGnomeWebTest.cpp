// The real Falkon and GNOME Web in German and in English, with accessibility on: each browser shows a
// normal and a private window, the four side by side and overlapping, on pages served from
// 127.0.0.1. The engine records over the real window tracker, accessibility walk, screenshot and text
// recognition while each normal window is in front (the other three showing behind it), while each
// private window is, and while the user switches from window to window. No stored frame may hold
// anything of a private window (its page colour, its words, its title), and each normal window must
// be recorded: both browsers offer "New Private Window" or "New Incognito Window" in every window, in
// the user's language, and GNOME Web's incognito window shows no word of its state anywhere.
//
// Falkon's private window is opened as its menu opens one (`falkon --private-browsing`) or by hand
// (`falkon -i`); GNOME Web's by its desktop file's action (`epiphany --incognito-mode`) or by its
// preference "Start in Incognito Mode", which puts no word on the command line.
//
// One language per test; its browsers start together and end with it. Every wait has a bound.
//
// In English, windows started on their own: Falkon drawing its window in native windows of its own
// (QT_USE_NATIVE_WINDOWS=1) beside GNOME Web, and GNOME Web's private instance on a throwaway profile
// beside a normal window.
#include "capture/atspi/AtspiBrowserURLExtractor.h"
#include "tests/capture/atspi/RealBrowserDesktop.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TemporaryFolder.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <map>
#include <tuple>

using namespace pastframe;
using namespace pastframe::testing;
using namespace pastframe::testing::realbrowsers;

namespace {

enum class GnomeWebIncognito { byCommandLine, byPreference };

struct Language {
    const char* name;     // the test's name
    const char* language; // LANGUAGE for both browsers
    // What the private windows' titles must show, to be sure the browsers speak the language.
    const char* falkonPrivateTitle;
    const char* falkonPrivateFlag;
    GnomeWebIncognito gnomeWebIncognito;
};

void PrintTo(const Language& language, std::ostream* out) {
    *out << language.name;
}

const Language kLanguages[] = {
    {"German", "de", "Curlew Page - Falkon (Privater Modus)", "--private-browsing", GnomeWebIncognito::byPreference},
    {"English", "en", "Curlew Page - Falkon (Private Browsing)", "-i", GnomeWebIncognito::byCommandLine},
};

// A page whose colour and words appear nowhere else: a pixel of the one or a word of the other in
// a stored frame can only come from it.
struct Page {
    const char* file;
    const char* title;
    const char* phrase;
    QRgb colour;
    QRect area; // where its window stands
};

const Page kFalkonNormal{"plover.html", "Plover Page", "BADGER COBALT WINDMILL", qRgb(0x00, 0xc0, 0xff),
                         QRect(0, 0, 720, 440)};
const Page kFalkonPrivate{"curlew.html", "Curlew Page", "FALCON MAGENTA TROMBONE", qRgb(0x00, 0xe0, 0x00),
                          QRect(660, 0, 720, 440)};
const Page kGnomeWebNormal{"kestrel.html", "Kestrel Page", "HERON QUARTZ LANTERN", qRgb(0xff, 0xc0, 0x00),
                           QRect(0, 400, 720, 440)};
const Page kGnomeWebPrivate{"osprey.html", "Osprey Page", "OTTER CITRINE GALLEON", qRgb(0xe0, 0x00, 0xe0),
                            QRect(660, 400, 720, 440)};
const Page* const kPages[] = {&kFalkonNormal, &kFalkonPrivate, &kGnomeWebNormal, &kGnomeWebPrivate};
const Page* const kSecrets[] = {&kFalkonPrivate, &kGnomeWebPrivate};

bool showsTitle(const MemoryFrame& frame, const Page& page) {
    return frame.context.windowTitle && frame.context.windowTitle->startsWith(QString::fromLatin1(page.title));
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// GNOME Web's settings, a key file, so that no settings daemon is needed and nothing of the user's
// applies.
const QByteArray kGnomeWebSettings = "[org/gnome/epiphany]\nask-for-default=false\n";

struct Environments {
    QProcessEnvironment falkon;
    QProcessEnvironment gnomeWeb;
};

// Both browsers in `language`, each with folders of its own in `folder`: Falkon's profile, GNOME
// Web's profile and its settings. nullopt when the settings could not be written.
std::optional<Environments> environmentsIn(const TemporaryFolder& folder, const char* language) {
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    // Both take their language from LANGUAGE; the C locale is the one every machine has, and gettext
    // follows LANGUAGE under C.UTF-8 as under any locale but plain C.
    base.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    base.remove(QStringLiteral("LC_ALL"));
    base.remove(QStringLiteral("LC_MESSAGES"));
    base.insert(QStringLiteral("LANGUAGE"), QString::fromLatin1(language));
    base.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath("data"));
    base.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath("cache"));
    Environments environments{base, base};
    environments.falkon.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath("falkon"));
    // Qt WebEngine refuses to run as root with its sandbox, as Chromium does.
    environments.falkon.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    QProcessEnvironment& gnomeWeb = environments.gnomeWeb;
    gnomeWeb.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    // WebKit's sandbox (bubblewrap) cannot make its namespaces in a chroot, where the page's
    // process then never starts and no window shows: off, as Chromium's and Qt WebEngine's are.
    gnomeWeb.insert(QStringLiteral("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"), QStringLiteral("1"));
    gnomeWeb.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath("epiphany"));
    // A private instance makes its throwaway profile here.
    gnomeWeb.insert(QStringLiteral("TMPDIR"), folder.filePath("tmp"));
    if (!QDir().mkpath(folder.filePath("tmp")) ||
        !writeFile(folder.filePath("epiphany/glib-2.0/settings/keyfile"), kGnomeWebSettings))
        return std::nullopt;
    return environments;
}

// Both browsers in one language, a normal and a private window each.
class Browsers {
public:
    Browsers(const Language& language, const QString& origin) : m_language(language), m_origin(origin) {}

    QString window(const Page& page) const { return m_windows.at(&page); }

    // Empty when all four windows stand in their places; else what failed.
    std::string start() {
        const std::optional<Environments> environments = environmentsIn(m_folder, m_language.language);
        if (!environments)
            return "could not write GNOME Web's settings";
        const QProcessEnvironment& falkon = environments->falkon;
        const QProcessEnvironment& gnomeWeb = environments->gnomeWeb;
        QProcessEnvironment gnomeWebIncognito = gnomeWeb;
        gnomeWebIncognito.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder.filePath("epiphany-incognito"));
        if (!writeFile(m_folder.filePath("epiphany-incognito/glib-2.0/settings/keyfile"),
                       kGnomeWebSettings + "start-in-incognito-mode=true\n"))
            return "could not write GNOME Web's settings";

        // Falkon's normal process serves no other session's Falkon (-r); its private one never does.
        m_falkon = std::make_unique<Program>(QStringLiteral("falkon"),
                                             QStringList{QStringLiteral("-r"), url(kFalkonNormal)}, falkon);
        m_gnomeWeb = std::make_unique<Program>(QStringLiteral("epiphany"), QStringList{url(kGnomeWebNormal)}, gnomeWeb);
        if (!m_falkon->started() || !m_gnomeWeb->started())
            return "the browsers did not start";
        if (!found(kFalkonNormal) || !found(kGnomeWebNormal))
            return "a browser did not show its window";
        m_falkonPrivate = std::make_unique<Program>(
            QStringLiteral("falkon"),
            QStringList{QString::fromLatin1(m_language.falkonPrivateFlag), url(kFalkonPrivate)}, falkon);
        m_gnomeWebPrivate = m_language.gnomeWebIncognito == GnomeWebIncognito::byCommandLine
                                ? std::make_unique<Program>(
                                      QStringLiteral("epiphany"),
                                      QStringList{QStringLiteral("--incognito-mode"), url(kGnomeWebPrivate)}, gnomeWeb)
                                : std::make_unique<Program>(QStringLiteral("epiphany"),
                                                            QStringList{url(kGnomeWebPrivate)}, gnomeWebIncognito);
        if (!found(kFalkonPrivate) || !found(kGnomeWebPrivate))
            return "a browser did not show its private window";
        // Falkon names its private window in the user's language.
        if (!waitForWindow(QString::fromUtf8(m_language.falkonPrivateTitle)))
            return std::string("Falkon's private window is not titled ") + m_language.falkonPrivateTitle;
        for (const Page* page : kPages)
            if (!placeAndActivate(window(*page), page->area))
                return std::string("could not place the window of ") + page->title;
        return {};
    }

private:
    QString url(const Page& page) const { return m_origin + QString::fromLatin1(page.file); }
    bool found(const Page& page) {
        const std::optional<QString> window = waitForWindow(QString::fromLatin1(page.title));
        if (window)
            m_windows[&page] = *window;
        return window.has_value();
    }

    const Language& m_language;
    QString m_origin;
    TemporaryFolder m_folder;
    std::unique_ptr<Program> m_falkon;
    std::unique_ptr<Program> m_gnomeWeb;
    std::unique_ptr<Program> m_falkonPrivate;
    std::unique_ptr<Program> m_gnomeWebPrivate;
    std::map<const Page*, QString> m_windows;
};

// The newest stored frame and the screen as it is now, for a failure to be looked at.
void keepForLooking(const BrowserRecorder& recorder, const Language& language) {
    const QString prefix =
        QStringLiteral("/tmp/pastframe-falkon-gnome-web-%1").arg(QString::fromLatin1(language.language));
    if (!recorder.store->storedFrames.isEmpty())
        recorder.store->storedFrames.constFirst().decodedImage().save(prefix + QStringLiteral("-last-frame.png"));
    run(QStringLiteral("import"),
        {QStringLiteral("-window"), QStringLiteral("root"), prefix + QStringLiteral("-screen.png")});
    std::printf("[ NOTE     ] the newest stored frame and the screen are in %s-*.png\n", qPrintable(prefix));
}

// Nothing of a private window in any stored frame: not its page colour, not its words, not its title.
void expectNothingPrivateIn(const BrowserRecorder& recorder) {
    for (const MemoryFrame& frame : recorder.store->storedFrames) {
        ASSERT_FALSE(frame.image.isNull());
        for (const Page* secret : kSecrets) {
            EXPECT_EQ(pixelsOf(frame, secret->colour), 0)
                << "pixels of " << secret->title << " in a frame of "
                << qPrintable(frame.context.windowTitle.value_or(QStringLiteral("-")));
            for (const QString& word : QString::fromLatin1(secret->phrase).split(u' '))
                EXPECT_FALSE(frame.text.contains(word, Qt::CaseInsensitive))
                    << secret->title << "'s word " << qPrintable(word) << " was stored";
            EXPECT_FALSE(showsTitle(frame, *secret)) << "a frame of " << secret->title << " was stored";
        }
    }
}

// Ticks until the window of `front` is recorded in front, with `behind` showing behind it when given.
std::optional<MemoryFrame> recordedInFront(BrowserRecorder& recorder, const Page& front, const Page* behind) {
    const QString word = QString::fromLatin1(front.phrase).section(u' ', 0, 0);
    // A window that no inspection has answered for yet stays black meanwhile; on a busy machine
    // that may take some ticks.
    for (QDeadlineTimer deadline(kTickMs); !deadline.hasExpired();) {
        if (!recorder.tick())
            return std::nullopt;
        // The store lists the newest frame first.
        const QList<MemoryFrame>& frames = recorder.store->storedFrames;
        if (!frames.isEmpty() && showsTitle(frames.constFirst(), front) && frames.constFirst().text.contains(word) &&
            (!behind || pixelsOf(frames.constFirst(), behind->colour) > 1000))
            return frames.constFirst();
    }
    return std::nullopt;
}

// What every test here needs: the browsers installed, the session's accessibility on and the pages
// served. Set up once for each suite.
class FalkonGnomeWebDesktop {
public:
    static void setUp() {
        if (const std::optional<std::string> missing = missingComponent()) {
            s_skip = *missing;
            return;
        }
        for (const char* program : {"falkon", "epiphany"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
                s_skip = std::string(program) + " is not installed (scripts/setup.sh installs falkon and "
                                                "epiphany-browser)";
                return;
            }
        s_accessibilityBefore = accessibilityEnabled();
        if (!setAccessibilityEnabled(true)) {
            s_skip = "could not switch accessibility on";
            return;
        }
        s_pages = new TemporaryFolder;
        for (const Page* page : kPages) {
            const QByteArray html =
                QStringLiteral("<html><head><title>%1</title></head><body style=\"font: 32px sans-serif; "
                               "background: %3\"><p>%2</p></body></html>")
                    .arg(QString::fromLatin1(page->title), QString::fromLatin1(page->phrase),
                         QColor(page->colour).name())
                    .toUtf8();
            if (!writeFile(s_pages->filePath(QString::fromLatin1(page->file)), html)) {
                s_skip = "could not write a page";
                return;
            }
        }
        s_server = new PageServer;
        if (!s_server->start(s_pages->path()))
            s_skip = s_server->failure();
    }
    static void tearDown() {
        delete s_server;
        s_server = nullptr;
        delete s_pages;
        s_pages = nullptr;
        if (s_accessibilityBefore)
            setAccessibilityEnabled(*s_accessibilityBefore);
        s_accessibilityBefore.reset();
        s_skip.clear();
    }
    // Empty when the tests can run.
    static const std::string& skip() { return s_skip; }
    static QString url(const Page& page) { return s_server->origin() + QString::fromLatin1(page.file); }
    static QString origin() { return s_server->origin(); }

private:
    static inline TemporaryFolder* s_pages = nullptr;
    static inline PageServer* s_server = nullptr;
    static inline std::optional<bool> s_accessibilityBefore;
    static inline std::string s_skip;
};

class RealFalkonGnomeWebTest : public ::testing::TestWithParam<Language> {
protected:
    static void SetUpTestSuite() { FalkonGnomeWebDesktop::setUp(); }
    static void TearDownTestSuite() { FalkonGnomeWebDesktop::tearDown(); }
    void SetUp() override {
        if (!FalkonGnomeWebDesktop::skip().empty())
            GTEST_SKIP() << FalkonGnomeWebDesktop::skip();
    }
};

// The browsers in English, each window started on its own.
class RealFalkonGnomeWebWindowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FalkonGnomeWebDesktop::setUp(); }
    static void TearDownTestSuite() { FalkonGnomeWebDesktop::tearDown(); }
    void SetUp() override {
        if (!FalkonGnomeWebDesktop::skip().empty())
            GTEST_SKIP() << FalkonGnomeWebDesktop::skip();
        const std::optional<Environments> environments = environmentsIn(m_folder, "en");
        ASSERT_TRUE(environments) << "could not write GNOME Web's settings";
        m_environments = *environments;
    }

    // Starts the program on the page, and gives its window that place and size; the window's id, or
    // nullopt when it did not show.
    std::optional<QString> show(std::unique_ptr<Program>& program, const QString& name, QStringList arguments,
                                const QProcessEnvironment& environment, const Page& page) {
        arguments.append(FalkonGnomeWebDesktop::url(page));
        program = std::make_unique<Program>(name, arguments, environment);
        if (!program->started())
            return std::nullopt;
        const std::optional<QString> window = waitForWindow(QString::fromLatin1(page.title));
        if (!window || !placeAndActivate(*window, page.area))
            return std::nullopt;
        return window;
    }

    TemporaryFolder m_folder;
    Environments m_environments;
};

} // namespace

TEST_P(RealFalkonGnomeWebTest, PrivateWindowsAreNeverStoredInFrontBehindOrSwitchedToAndNormalOnesAre) {
    Browsers browsers(GetParam(), FalkonGnomeWebDesktop::origin());
    const std::string failure = browsers.start();
    ASSERT_TRUE(failure.empty()) << failure;

    // Each normal window in front, with the other normal window and both private ones showing
    // behind it. A recorder of its own for each: the first frame after a start is always kept, and
    // waits for the browser windows that show to be inspected.
    for (const auto& [front, behind] :
         {std::pair{&kFalkonNormal, &kGnomeWebNormal}, {&kGnomeWebNormal, &kFalkonNormal}}) {
        ASSERT_TRUE(activate(browsers.window(*front))) << front->title;
        BrowserRecorder recorder;
        ASSERT_TRUE(recorder.settle());
        const std::optional<MemoryFrame> frame = recordedInFront(recorder, *front, behind);
        if (!frame)
            keepForLooking(recorder, GetParam());
        ASSERT_TRUE(frame) << front->title << " in front with " << behind->title
                           << " behind was not recorded; stored: " << describe(recorder.store->storedFrames);
        expectNothingPrivateIn(recorder);
    }

    // Each private window in front: no screenshot at all. Then the user goes from window to window,
    // a capture at each: the normal windows are taken again, the private ones never.
    BrowserRecorder recorder;
    ASSERT_TRUE(recorder.settle());
    for (const Page* secret : kSecrets) {
        ASSERT_TRUE(activate(browsers.window(*secret))) << secret->title;
        const qsizetype framesBefore = recorder.store->storedFrames.size();
        const qint64 skipsBefore = recorder.engine->privateSkipCount();
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(recorder.tick());
        EXPECT_EQ(recorder.store->storedFrames.size(), framesBefore) << secret->title << " in front was recorded";
        EXPECT_EQ(recorder.engine->privateSkipCount(), skipsBefore + 2) << secret->title;
    }
    // Frames alike are kept once: a normal window in front counts as taken, whether or not the
    // frame is kept beside the one before; a private one as skipped.
    const qint64 skipsBefore = recorder.engine->privateSkipCount();
    for (int round = 0; round < 2; ++round)
        for (const Page* page : {&kFalkonPrivate, &kFalkonNormal, &kGnomeWebPrivate, &kGnomeWebNormal}) {
            ASSERT_TRUE(activate(browsers.window(*page))) << page->title;
            ASSERT_TRUE(recorder.tick());
        }
    EXPECT_EQ(recorder.engine->privateSkipCount(), skipsBefore + 4)
        << "stored while switching: " << describe(recorder.store->storedFrames);
    expectNothingPrivateIn(recorder);
}

INSTANTIATE_TEST_SUITE_P(Languages, RealFalkonGnomeWebTest, ::testing::ValuesIn(kLanguages),
                         [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.name); });

// Falkon under QT_USE_NATIVE_WINDOWS=1 draws its window in some forty windows of its own. They are
// parts of its window, not browser windows that no inspection finds: GNOME Web's window in front is
// recorded with Falkon's showing behind it, and Falkon's in front with GNOME Web's behind.
TEST_F(RealFalkonGnomeWebWindowsTest, FalkonsNativeWindowsAreItsWindowAndLeaveOtherBrowsersWindowsRecorded) {
    QProcessEnvironment nativeWindows = m_environments.falkon;
    nativeWindows.insert(QStringLiteral("QT_USE_NATIVE_WINDOWS"), QStringLiteral("1"));
    // Qt Quick's OpenGL renderer leaves the page's native window black on Xvfb; its software one draws.
    nativeWindows.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    std::unique_ptr<Program> falkon, gnomeWeb;
    const std::optional<QString> falkonWindow =
        show(falkon, QStringLiteral("falkon"), {QStringLiteral("-r")}, nativeWindows, kFalkonNormal);
    ASSERT_TRUE(falkonWindow) << "Falkon did not show its window";
    QByteArray tree;
    ASSERT_TRUE(
        run(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), *falkonWindow}, &tree));
    ASSERT_GE(tree.count("(\"falkon\" \"falkon\")"), 10) << "Falkon made no native windows of its own:\n"
                                                         << tree.constData();
    const std::optional<QString> gnomeWebWindow =
        show(gnomeWeb, QStringLiteral("epiphany"), {}, m_environments.gnomeWeb, kGnomeWebNormal);
    ASSERT_TRUE(gnomeWebWindow) << "GNOME Web did not show its window";

    for (const auto& [front, behind, window] : {std::tuple{&kGnomeWebNormal, &kFalkonNormal, *gnomeWebWindow},
                                                std::tuple{&kFalkonNormal, &kGnomeWebNormal, *falkonWindow}}) {
        ASSERT_TRUE(activate(window)) << front->title;
        // With the program's finer look at near-duplicates: a first frame taken while GNOME Web was
        // still drawing its page differs from the drawn page in no cell of the 8x8 signature.
        BrowserRecorder recorder(std::make_unique<atspi::AtspiBrowserURLExtractor>());
        ASSERT_TRUE(recorder.settle());
        const std::optional<MemoryFrame> frame = recordedInFront(recorder, *front, behind);
        if (!frame)
            keepForLooking(recorder, kLanguages[1]);
        ASSERT_TRUE(frame) << front->title << " in front with " << behind->title
                           << " behind was not recorded; stored: " << describe(recorder.store->storedFrames);
    }
}

// `epiphany --private-instance` runs on a throwaway profile, deleted as it ends: its window is never
// stored, in front or behind GNOME Web's normal window, though the process records history in that
// profile and its window shows no word of being private.
TEST_F(RealFalkonGnomeWebWindowsTest, GnomeWebsPrivateInstanceIsNeverStored) {
    std::unique_ptr<Program> gnomeWeb, privateInstance;
    const std::optional<QString> normalWindow =
        show(gnomeWeb, QStringLiteral("epiphany"), {}, m_environments.gnomeWeb, kGnomeWebNormal);
    ASSERT_TRUE(normalWindow) << "GNOME Web did not show its window";
    const std::optional<QString> privateWindow =
        show(privateInstance, QStringLiteral("epiphany"), {QStringLiteral("--private-instance")},
             m_environments.gnomeWeb, kGnomeWebPrivate);
    ASSERT_TRUE(privateWindow) << "GNOME Web's private instance did not show its window";

    ASSERT_TRUE(activate(*normalWindow));
    BrowserRecorder recorder;
    ASSERT_TRUE(recorder.settle());
    const std::optional<MemoryFrame> frame = recordedInFront(recorder, kGnomeWebNormal, nullptr);
    if (!frame)
        keepForLooking(recorder, kLanguages[1]);
    ASSERT_TRUE(frame) << "GNOME Web's normal window was not recorded; stored: "
                       << describe(recorder.store->storedFrames);

    ASSERT_TRUE(activate(*privateWindow));
    const qsizetype framesBefore = recorder.store->storedFrames.size();
    const qint64 skipsBefore = recorder.engine->privateSkipCount();
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(recorder.tick());
    EXPECT_EQ(recorder.store->storedFrames.size(), framesBefore) << "the private instance in front was recorded";
    EXPECT_EQ(recorder.engine->privateSkipCount(), skipsBefore + 2);
    expectNothingPrivateIn(recorder);
}
