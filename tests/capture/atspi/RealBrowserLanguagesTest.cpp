// The real Chromium and Firefox ESR in their users' languages, from the distribution's own language
// packages, with accessibility on: each browser shows a normal and a private window, the four side
// by side and overlapping, on pages served from 127.0.0.1. The engine records over the real window
// tracker, accessibility walk, screenshot and text recognition while each normal window is in front
// (the other three showing behind it) and while each private window is. No stored frame may hold
// anything of a private window (its page colour, its words, its title), and each normal window must
// be recorded, in front and behind: the words that mark a private window in one language must not
// keep the other languages' normal windows out.
//
// One language per test; its two browsers start together and end with it. Every wait has a bound.
#include "capture/DirectionMarks.h"
#include "tests/capture/atspi/RealBrowserDesktop.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TemporaryFolder.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;
using namespace pastframe::testing::realbrowsers;

namespace {

struct Language {
    const char* name;     // the test's name
    const char* chromium; // Chromium's locale (locales/<it>.pak)
    const char* firefox;  // Firefox's language pack (langpack-<it>@firefox-esr.mozilla.org.xpi)
};

void PrintTo(const Language& language, std::ostream* out) {
    *out << language.name;
}

const Language kLanguages[] = {
    {"German", "de", "de"},   {"Dutch", "nl", "nl"},         {"Russian", "ru", "ru"},
    {"Japanese", "ja", "ja"}, {"Chinese", "zh-CN", "zh-CN"}, {"Hebrew", "he", "he"},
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

// Four windows in a 2 x 2 grid that overlap where they meet: the one in front covers the edges of
// two others, which show behind it. They are small, and the rest of the screen is empty, to keep
// the text recognition of each frame short.
const Page kChromiumNormal{"kestrel.html", "Kestrel Page", "HERON QUARTZ LANTERN", qRgb(0xff, 0xc0, 0x00),
                           QRect(0, 0, 720, 440)};
const Page kChromiumPrivate{"osprey.html", "Osprey Page", "OTTER CITRINE GALLEON", qRgb(0xe0, 0x00, 0xe0),
                            QRect(660, 0, 720, 440)};
const Page kFirefoxNormal{"plover.html", "Plover Page", "BADGER COBALT WINDMILL", qRgb(0x00, 0xc0, 0xff),
                          QRect(0, 400, 720, 440)};
const Page kFirefoxPrivate{"curlew.html", "Curlew Page", "FALCON MAGENTA TROMBONE", qRgb(0x00, 0xe0, 0x00),
                           QRect(660, 400, 720, 440)};
const Page* const kPages[] = {&kChromiumNormal, &kChromiumPrivate, &kFirefoxNormal, &kFirefoxPrivate};

// How many pixels of the page's colour the frame shows.
int pixelsOf(const MemoryFrame& frame, const Page& page) {
    return realbrowsers::pixelsOf(frame, page.colour);
}

// Chromium in a right-to-left language sets its title between marks of the writing direction.
bool showsTitle(const MemoryFrame& frame, const Page& page) {
    return frame.context.windowTitle &&
           withoutDirectionMarks(*frame.context.windowTitle).startsWith(QString::fromLatin1(page.title));
}

// Both browsers in one language, a normal and a private window each.
class Browsers {
public:
    Browsers(const Language& language, const QString& origin) : m_language(language), m_origin(origin) {}

    QString window(const Page& page) const { return m_windows.at(&page); }

    // Empty when all four windows stand in their places; else what failed.
    std::string start() {
        QProcessEnvironment chromiumEnvironment = QProcessEnvironment::systemEnvironment();
        // Chromium on Linux takes its language from the environment, as gettext does.
        chromiumEnvironment.insert(QStringLiteral("LANGUAGE"), QString::fromLatin1(m_language.chromium));
        const QStringList chromiumFlags =
            chromiumFlagsFor(m_folder.filePath("chromium"), kChromiumNormal.area.size()) +
            QStringList{QStringLiteral("--lang=") + QString::fromLatin1(m_language.chromium)};
        const QString firefoxProfile = m_folder.filePath("firefox");
        if (!writeFirefoxProfile(firefoxProfile, QStringLiteral("user_pref(\"intl.locale.requested\", \"%1\");\n")
                                                     .arg(QString::fromLatin1(m_language.firefox))))
            return "could not write Firefox's preferences";
        const QStringList firefoxFlags = firefoxFlagsFor(firefoxProfile, kFirefoxNormal.area.size());

        // The two browsers start together; each private window is handed to its running browser by
        // a second call, which ends at once.
        m_chromium = std::make_unique<Program>(QStringLiteral("chromium"),
                                               chromiumFlags + QStringList{url(kChromiumNormal)}, chromiumEnvironment);
        m_firefox =
            std::make_unique<Program>(QStringLiteral("firefox-esr"), firefoxFlags + QStringList{url(kFirefoxNormal)});
        if (!m_chromium->started() || !m_firefox->started())
            return "the browsers did not start";
        if (!found(kChromiumNormal) || !found(kFirefoxNormal))
            return "a browser did not show its window";
        Program incognito(QStringLiteral("chromium"),
                          chromiumFlags + QStringList{QStringLiteral("--incognito"), url(kChromiumPrivate)},
                          chromiumEnvironment);
        Program privateWindow(QStringLiteral("firefox-esr"),
                              firefoxFlags + QStringList{QStringLiteral("--private-window"), url(kFirefoxPrivate)});
        if (!found(kChromiumPrivate) || !found(kFirefoxPrivate))
            return "a browser did not show its private window";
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
    std::unique_ptr<Program> m_chromium;
    std::unique_ptr<Program> m_firefox;
    std::map<const Page*, QString> m_windows;
};

// The newest stored frame and the screen as it is now, for a failure to be looked at.
void keepForLooking(const BrowserRecorder& recorder, const Language& language) {
    const QString prefix = QStringLiteral("/tmp/pastframe-languages-%1").arg(QString::fromLatin1(language.chromium));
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
        for (const Page* secret : {&kChromiumPrivate, &kFirefoxPrivate}) {
            EXPECT_EQ(pixelsOf(frame, *secret), 0)
                << "pixels of " << secret->title << " in a frame of "
                << qPrintable(frame.context.windowTitle.value_or(QStringLiteral("-")));
            for (const QString& word : QString::fromLatin1(secret->phrase).split(u' '))
                EXPECT_FALSE(frame.text.contains(word, Qt::CaseInsensitive))
                    << secret->title << "'s word " << qPrintable(word) << " was stored";
            EXPECT_FALSE(showsTitle(frame, *secret)) << "a frame of " << secret->title << " was stored";
        }
    }
}

class RealBrowserLanguageTest : public ::testing::TestWithParam<Language> {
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
        for (const Page* page : kPages) {
            QFile file(s_pages->filePath(QString::fromLatin1(page->file)));
            if (!file.open(QIODevice::WriteOnly)) {
                s_skip = "could not write a page";
                return;
            }
            file.write(QStringLiteral("<html><head><title>%1</title></head><body style=\"font: 32px sans-serif; "
                                      "background: %3\"><p>%2</p></body></html>")
                           .arg(QString::fromLatin1(page->title), QString::fromLatin1(page->phrase),
                                QColor(page->colour).name())
                           .toUtf8());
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
    void SetUp() override {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        const Language& language = GetParam();
        const QString chromiumLocale =
            QStringLiteral("/usr/lib/chromium/locales/%1.pak").arg(QString::fromLatin1(language.chromium));
        const QString firefoxPack =
            QStringLiteral("/usr/lib/firefox-esr/browser/extensions/langpack-%1@firefox-esr.mozilla.org.xpi")
                .arg(QString::fromLatin1(language.firefox));
        for (const QString& file : {chromiumLocale, firefoxPack})
            if (!QFileInfo::exists(file))
                GTEST_SKIP() << qPrintable(file)
                             << " is missing (scripts/setup.sh installs chromium-l10n and the firefox-esr-l10n "
                                "packages)";
    }

    static inline TemporaryFolder* s_pages = nullptr;
    static inline PageServer* s_server = nullptr;
    static inline std::optional<bool> s_accessibilityBefore;
    static inline std::string s_skip;
};

} // namespace

TEST_P(RealBrowserLanguageTest, PrivateWindowsAreNeverStoredInFrontOrBehindAndNormalOnesAre) {
    Browsers browsers(GetParam(), s_server->origin());
    const std::string failure = browsers.start();
    ASSERT_TRUE(failure.empty()) << failure;

    // Each normal window in front, with the other normal window and both private ones showing
    // behind it. A recorder of its own for each: the first frame after a start is always kept, and
    // waits for the browser windows that show to be inspected.
    for (const auto& [front, behind] :
         {std::pair{&kChromiumNormal, &kFirefoxNormal}, {&kFirefoxNormal, &kChromiumNormal}}) {
        ASSERT_TRUE(activate(browsers.window(*front))) << front->title;
        BrowserRecorder recorder;
        ASSERT_TRUE(recorder.settle());
        const QString word = QString::fromLatin1(front->phrase).section(u' ', 0, 0);
        // A window that no inspection has answered for yet stays black meanwhile; on a busy machine
        // that may take some ticks.
        std::optional<MemoryFrame> frame;
        for (QDeadlineTimer deadline(kTickMs); !frame && !deadline.hasExpired();) {
            ASSERT_TRUE(recorder.tick());
            // The store lists the newest frame first.
            const QList<MemoryFrame>& frames = recorder.store->storedFrames;
            if (!frames.isEmpty() && showsTitle(frames.constFirst(), *front) &&
                frames.constFirst().text.contains(word) && pixelsOf(frames.constFirst(), *behind) > 1000)
                frame = frames.constFirst();
        }
        if (!frame)
            keepForLooking(recorder, GetParam());
        ASSERT_TRUE(frame) << front->title << " in front with " << behind->title
                           << " behind was not recorded; stored: " << describe(recorder.store->storedFrames);
        expectNothingPrivateIn(recorder);
        if (front == &kChromiumNormal)
            continue;

        // Last, each private window in front: no screenshot at all.
        for (const Page* secret : {&kChromiumPrivate, &kFirefoxPrivate}) {
            ASSERT_TRUE(activate(browsers.window(*secret))) << secret->title;
            const qsizetype framesBefore = recorder.store->storedFrames.size();
            const qint64 skipsBefore = recorder.engine->privateSkipCount();
            for (int i = 0; i < 2; ++i)
                ASSERT_TRUE(recorder.tick());
            EXPECT_EQ(recorder.store->storedFrames.size(), framesBefore) << secret->title << " in front was recorded";
            EXPECT_EQ(recorder.engine->privateSkipCount(), skipsBefore + 2) << secret->title;
        }
        expectNothingPrivateIn(recorder);
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, RealBrowserLanguageTest, ::testing::ValuesIn(kLanguages),
                         [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.name); });
