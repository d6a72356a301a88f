// The real program recording the test desktop: a fresh home whose settings say onboarding is done
// and recording is on, the session's keyring and PulseAudio, and three windows on screen (an
// ordinary one, a private browser window and an excluded application). Afterwards the store is
// opened again with the same keyring and checked: the ordinary window's phrase is found and named
// by its window, the private and the excluded window never reached the store and are black in every
// stored picture, no phrase is on disk in the clear, and the speech played into the sink came back
// as transcribed chunks linked to the nearest frame.
#include "engine/base/AppInfo.h"
#include "engine/base/Clock.h"
#include "storage/EncryptionKeyStore.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/secret/SecretServiceItemStore.h"
#include "tests/e2e/FreshHome.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TemporaryFolder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

using namespace pastframe;
using pastframe::testing::pumpUntil;
using pastframe::testing::TemporaryFolder;

namespace {

struct PhraseWindowSpec {
    QString windowClass;
    QString title;
    QString phrase;
    QRect requested;
};

// Titles hold none of the phrase words, so a phrase found can only have come from the picture.
const PhraseWindowSpec kNotes{QStringLiteral("PastframeNotes"), QStringLiteral("Shopping list - Notes"),
                              QStringLiteral("PELICAN MARMALADE ORBIT 4711"), QRect(60, 60, 840, 420)};
const PhraseWindowSpec kPrivate{QStringLiteral("firefox"),
                                QStringLiteral("Travel plans - Mozilla Firefox Private Browsing"),
                                QStringLiteral("WALRUS TANGERINE COMET"), QRect(1000, 60, 840, 420)};
const PhraseWindowSpec kExcluded{QStringLiteral("PastframeVault"), QStringLiteral("Vault"),
                                 QStringLiteral("OCELOT PAPRIKA NEBULA"), QRect(60, 560, 840, 420)};

constexpr int kStartMs = 30'000;
constexpr int kFrameMs = 90'000;
constexpr int kTranscriptMs = 120'000;
constexpr int kQuitMs = 90'000;

// One fixture window in its own process (Qt gives every window of a process the same WM_CLASS).
class PhraseWindow {
public:
    explicit PhraseWindow(const PhraseWindowSpec& spec) : m_spec(spec) {
        const QRect& r = spec.requested;
        m_process.start(QStringLiteral(PHRASE_WINDOW_PATH),
                        {spec.windowClass, spec.title, spec.phrase, QString::number(r.x()), QString::number(r.y()),
                         QString::number(r.width()), QString::number(r.height())});
    }
    ~PhraseWindow() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    // Waits for the window to be shown; false when it never was.
    bool waitUntilShown() {
        QByteArray output;
        const bool ready = pumpUntil(
            [&] {
                output += m_process.readAllStandardOutput();
                return output.contains('\n') || m_process.state() == QProcess::NotRunning;
            },
            20'000);
        const QStringList fields = QString::fromLatin1(output).trimmed().split(QLatin1Char(' '));
        if (!ready || fields.size() != 6 || fields[0] != QLatin1String("ready"))
            return false;
        m_windowID = fields[1];
        m_area = QRect(fields[2].toInt(), fields[3].toInt(), fields[4].toInt(), fields[5].toInt());
        return true;
    }

    // Asked again while it fails: on a busy machine the window manager may not have taken the
    // window under its management yet when the window reports itself ready.
    bool activate() const {
        return pumpUntil(
            [&] {
                return QProcess::execute(QStringLiteral("xdotool"),
                                         {QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_windowID}) == 0;
            },
            10'000);
    }

    const PhraseWindowSpec& spec() const { return m_spec; }
    QRect area() const { return m_area; }
    const QString& windowID() const { return m_windowID; }

private:
    PhraseWindowSpec m_spec;
    QProcess m_process;
    QString m_windowID;
    QRect m_area;
};

// The program under test, its log gathered as it runs.
class PastframeRun {
public:
    explicit PastframeRun(const QString& home, const QString& moreLogging = {}) {
        QProcessEnvironment environment = pastframe::testing::freshHomeEnvironment(home);
        environment.insert(
            QStringLiteral("QT_LOGGING_RULES"),
            QStringLiteral("com.tovermil.Pastframe.*.info=true;com.tovermil.Pastframe.privacy.debug=true") +
                (moreLogging.isEmpty() ? QString() : QLatin1Char(';') + moreLogging));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] { m_log += m_process.readAll(); });
        m_process.start(QStringLiteral(PASTFRAME_PATH), {});
    }
    ~PastframeRun() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Waits for a log line holding the text, written after the log had `from` bytes.
    bool waitForLog(const char* text, int limitMs, qsizetype from = 0) {
        return pumpUntil([&] { return m_log.indexOf(text, from) >= 0 || !isRunning(); }, limitMs) &&
               m_log.indexOf(text, from) >= 0;
    }
    // Waits for a stored frame with at least `lines` lines of recognised text (the capture
    // category's debug lines must be on).
    bool waitForFrameWithLines(int lines, int limitMs) {
        static const QRegularExpression stored(QStringLiteral(R"((?:Stored a frame|Frame stored) \((\d+) text lines)"));
        const auto found = [&] {
            for (auto match = stored.globalMatch(QString::fromUtf8(m_log)); match.hasNext();)
                if (match.next().captured(1).toInt() >= lines)
                    return true;
            return false;
        };
        return pumpUntil([&] { return found() || !isRunning(); }, limitMs) && found();
    }
    qsizetype logSize() const { return m_log.size(); }
    int count(const char* text) const { return int(m_log.count(text)); }
    int countIgnoringCase(const QString& text) const {
        return int(QString::fromUtf8(m_log).count(text, Qt::CaseInsensitive));
    }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    // SIGTERM, as a session logout sends it; true when the program ended by itself with status 0.
    bool quit(int limitMs) {
        m_process.terminate();
        pumpUntil([&] { return !isRunning(); }, limitMs);
        m_log += m_process.readAll();
        return !isRunning() && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    std::string logTail() const { return m_log.right(6000).toStdString(); }

private:
    QProcess m_process;
    QByteArray m_log;
};

std::optional<QString> missingComponent() {
    if (qEnvironmentVariableIsEmpty("PASTFRAME_TEST_SESSION"))
        return QStringLiteral("runs only inside scripts/test-session.sh: it uses the session's screen and keyring");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("the test session has no X display");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")))
        return QStringLiteral("no keyring (org.freedesktop.secrets) on the session bus");
    for (const char* program : {"xdotool", "ffmpeg"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program));
    return std::nullopt;
}

// The speech model and sound of the shared reference material, or why there are none.
struct SpeechMaterial {
    QString model;
    QString speech;
    QString unavailable;
};

SpeechMaterial speechMaterial() {
    QString folder = qEnvironmentVariable("PASTFRAME_WHISPER_REF");
    if (folder.isEmpty())
        folder = qEnvironmentVariable("PASTFRAME_SOURCE_DIR") + QStringLiteral("/../shared/whisper");
    SpeechMaterial material{
        folder + QStringLiteral("/models/ref-en.bin"), folder + QStringLiteral("/audio/speech.wav"), {}};
    if (!QFile::exists(material.model) || !QFile::exists(material.speech))
        material.unavailable = QStringLiteral("no test speech model at %1").arg(folder);
    else if (qEnvironmentVariableIsEmpty("PULSE_SERVER") ||
             QStandardPaths::findExecutable(QStringLiteral("paplay")).isEmpty())
        material.unavailable = QStringLiteral("the test session has no PulseAudio server or no paplay");
    return material;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Share of the pixels in the area brighter than near-black (JPEG noise stays far below 48).
double brightShare(const QImage& image, const QRect& area) {
    const QRect inside = area.intersected(image.rect());
    if (inside.isEmpty())
        return 0.0;
    qint64 bright = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) > 48)
                ++bright;
        }
    return double(bright) / double(qint64(inside.width()) * inside.height());
}

// A screen rectangle in the picture's pixels, shrunk so that scaling and JPEG blur at its edges
// do not count.
QRect inPicture(const QRect& screenArea, double scale) {
    const QRect scaled(int(std::ceil(screenArea.x() * scale)), int(std::ceil(screenArea.y() * scale)),
                       int(screenArea.width() * scale), int(screenArea.height() * scale));
    return scaled.adjusted(6, 6, -6, -6);
}

// Every file below the folder (but outside `skipped`) whose bytes hold one of the words, in any
// usual spelling, as UTF-8 or UTF-16.
QStringList filesHoldingWords(const QString& folder, const QStringList& words, const QString& skipped) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.startsWith(skipped + QLatin1Char('/')))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        for (const QString& word : words) {
            const QString capitalised = word.left(1) + word.mid(1).toLower();
            for (const QString& spelling : {word.toUpper(), word.toLower(), capitalised})
                if (bytes.contains(spelling.toUtf8()) ||
                    bytes.contains(QByteArray(reinterpret_cast<const char*>(spelling.utf16()), spelling.size() * 2)))
                    found << QStringLiteral("%1 holds %2").arg(path, spelling);
        }
    }
    return found;
}

double secondsBetween(Date a, Date b) {
    return std::abs(std::chrono::duration<double>(a - b).count());
}

// The whole test screen as it is now.
QImage screenshot() {
    QProcess import;
    import.start(QStringLiteral("import"),
                 {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
    import.waitForFinished(20'000);
    return QImage::fromData(import.readAllStandardOutput(), "PNG");
}

// The share of pixels in the area painted with the search highlight's yellow (a box over a light
// or dark picture): red and green high, blue low, red above green.
double highlightShare(const QImage& image, const QRect& area) {
    const QRect inside = area.intersected(image.rect());
    if (inside.isEmpty())
        return 0;
    qint64 yellow = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 100 && c.green() > 80 && c.blue() < c.green() - 60 && c.red() >= c.green())
                ++yellow;
        }
    return double(yellow) / (qint64(inside.width()) * inside.height());
}

QString xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(20'000);
    return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
}

// The first visible window whose name matches `pattern`, or an empty id.
QString visibleWindowNamed(const QString& pattern) {
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern})
        .section(QLatin1Char('\n'), 0, 0);
}

// The same, waited for up to `ms`; an empty id if none showed by then.
QString waitForVisibleWindowNamed(const QString& pattern, int ms) {
    QString window;
    pumpUntil(
        [&] {
            window = visibleWindowNamed(pattern);
            return !window.isEmpty();
        },
        ms);
    return window;
}

// The program's visible timeline window, or an empty id.
QString visibleTimelineWindow() {
    return visibleWindowNamed(QStringLiteral("^Pastframe Timeline$"));
}

// The session's accessibility switch (org.a11y.Status.IsEnabled) on for the test, as it was after.
class AccessibilityOn {
public:
    AccessibilityOn() : m_before(get()) { m_on = m_before == true || set(true); }
    ~AccessibilityOn() {
        if (m_before == false)
            set(false);
    }
    AccessibilityOn(const AccessibilityOn&) = delete;
    AccessibilityOn& operator=(const AccessibilityOn&) = delete;
    bool isOn() const { return m_on; }

private:
    static QDBusMessage property(const QString& method) {
        return QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                              QStringLiteral("org.freedesktop.DBus.Properties"), method)
               << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    }
    static std::optional<bool> get() {
        const QDBusMessage reply =
            QDBusConnection::sessionBus().call(property(QStringLiteral("Get")), QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
    }
    static bool set(bool enabled) {
        QDBusMessage message = property(QStringLiteral("Set"));
        message << QVariant::fromValue(QDBusVariant(enabled));
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }

    std::optional<bool> m_before;
    bool m_on = false;
};

// The window the window manager gave the keyboard to, or an empty id.
QString activeWindow() {
    return xdotool({QStringLiteral("getactivewindow")});
}

QRect windowGeometry(const QString& id) {
    const QString out = xdotool({QStringLiteral("getwindowgeometry"), id});
    const QRegularExpression position(QStringLiteral("Position: (-?\\d+),(-?\\d+)"));
    const QRegularExpression size(QStringLiteral("Geometry: (\\d+)x(\\d+)"));
    const auto p = position.match(out);
    const auto g = size.match(out);
    if (!p.hasMatch() || !g.hasMatch())
        return {};
    return QRect(p.captured(1).toInt(), p.captured(2).toInt(), g.captured(1).toInt(), g.captured(2).toInt());
}

// The window manager's frame around a window: left, right, top, bottom; all 0 without decoration.
QString frameExtents(const QString& id) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")});
    xprop.waitForFinished(10'000);
    return QString::fromLatin1(xprop.readAllStandardOutput()).section(QLatin1Char('='), 1).trimmed();
}

class RecordingEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = missingComponent())
            GTEST_SKIP() << missing->toStdString();
        m_speech = speechMaterial();
        if (!m_speech.unavailable.isEmpty())
            std::printf("[ NOTE     ] speech part not run: %s\n", qPrintable(m_speech.unavailable));
    }

    QString configFolder() const { return m_home.path() + QStringLiteral("/.config/com.tovermil.Pastframe"); }
    QString dataFolder() const { return m_home.path() + QStringLiteral("/.local/share/com.tovermil.Pastframe"); }
    QString storeFolder() const { return dataFolder() + QStringLiteral("/Memory"); }
    bool withSpeech() const { return m_speech.unavailable.isEmpty(); }

    // What a user who finished onboarding with screen (and, with a model installed, audio)
    // recording on leaves behind, plus the vault application on the exclusion list.
    void prepareHome() {
        QJsonObject settings{{QStringLiteral("onboardingCompleted"), true},
                             {QStringLiteral("recordScreenEnabled"), true},
                             {QStringLiteral("excludePrivateBrowsing"), true},
                             {QStringLiteral("blacklistedBundleIdentifiers"), QJsonArray{kExcluded.windowClass}}};
        if (withSpeech()) {
            const QString folder =
                dataFolder() + QStringLiteral("/whisper/models/ggerganov/whisper.cpp/openai_whisper-base.en");
            QDir().mkpath(folder);
            ASSERT_TRUE(QFile::copy(m_speech.model, folder + QStringLiteral("/ggml-base.en.bin")));
            settings.insert(QStringLiteral("recordAudioEnabled"), true);
            settings.insert(QStringLiteral("recordSystemAudio"), true);
            settings.insert(QStringLiteral("recordMicrophone"), false);
            settings.insert(QStringLiteral("transcriptionModel"), QStringLiteral("englishBase"));
            settings.insert(QStringLiteral("downloadedTranscriptionModelFolders"),
                            QJsonObject{{QStringLiteral("openai_whisper-base.en"), folder}});
        }
        ASSERT_TRUE(writeFile(settingsFile(), QJsonDocument(settings).toJson()));
        // As an older version left them: the folder open to all, and a second settings file of the
        // toolkit's beside it holding the settings window's tab.
        ASSERT_TRUE(QFile::setPermissions(configFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                              QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                              QFile::ExeOther));
        ASSERT_TRUE(writeFile(formerSettingsFile(), "[General]\nsettings.selectedTab=privacy\n"));
    }
    QString settingsFile() const { return configFolder() + QStringLiteral("/com.tovermil.Pastframe.json"); }
    QString formerSettingsFile() const {
        return m_home.path() + QStringLiteral("/.config/tovermil.com/Pastframe.conf");
    }

    TemporaryFolder m_home;
    SpeechMaterial m_speech;
};

TEST_F(RecordingEndToEndTest, RecordsTheDesktopAndKeepsPrivateWindowsOut) {
    prepareHome();
    if (HasFatalFailure())
        return;

    PhraseWindow notes(kNotes), privateWindow(kPrivate), vault(kExcluded);
    for (PhraseWindow* window : {&notes, &privateWindow, &vault})
        ASSERT_TRUE(window->waitUntilShown()) << "fixture window did not show: " << qPrintable(window->spec().title);
    ASSERT_FALSE(notes.area().intersects(privateWindow.area()) || notes.area().intersects(vault.area()) ||
                 privateWindow.area().intersects(vault.area()))
        << "the window manager stacked the fixture windows over each other";
    ASSERT_TRUE(notes.activate());

    // Recording.
    {
        // Every detail, as --verbose writes it: still no line may name the excluded application.
        PastframeRun run(m_home.path(), QStringLiteral("com.tovermil.Pastframe.*.debug=true"));
        ASSERT_TRUE(run.waitForLog("Screen capture started", kStartMs)) << run.logTail();
        const QDir thumbnails(storeFolder() + QStringLiteral("/Thumbnails"));
        ASSERT_TRUE(
            pumpUntil([&] { return !thumbnails.entryList(QDir::Files).isEmpty() || !run.isRunning(); }, kFrameMs) &&
            run.isRunning())
            << "no frame stored\n"
            << run.logTail();
        // The notes' title bar alone is one line of text, the phrase two more.
        ASSERT_TRUE(run.waitForFrameWithLines(2, kFrameMs)) << "no frame showed the notes\n" << run.logTail();

        if (withSpeech()) {
            ASSERT_TRUE(run.waitForLog("Audio capture running", kStartMs)) << run.logTail();
            const qsizetype mark = run.logSize();
            QProcess player;
            player.start(QStringLiteral("paplay"), {m_speech.speech});
            EXPECT_TRUE(run.waitForLog("Stored system transcript", kTranscriptMs, mark)) << run.logTail();
            player.waitForFinished(30'000);
        }

        qsizetype mark = run.logSize();
        ASSERT_TRUE(privateWindow.activate());
        EXPECT_TRUE(run.waitForLog("Suppressing capture for active private browser window", kStartMs, mark))
            << run.logTail();
        mark = run.logSize();
        ASSERT_TRUE(vault.activate());
        EXPECT_TRUE(run.waitForLog("Suppressing capture for excluded app", kStartMs, mark)) << run.logTail();

        // The timeline: the hot key opens it over the whole screen, a recorded phrase finds its
        // frame, Return moves the strip there with the phrase highlighted, Escape backs out.
        {
            mark = run.logSize();
            ASSERT_TRUE(notes.activate());
            xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+space")});
            QString timeline;
            ASSERT_TRUE(pumpUntil([&] { return !(timeline = visibleTimelineWindow()).isEmpty(); }, kStartMs))
                << "the hot key did not open the timeline\n"
                << run.logTail();
            // Keys go where the focus is: typing starts once the window manager has handed it over.
            ASSERT_TRUE(pumpUntil([&] { return activeWindow() == timeline; }, kStartMs))
                << "the timeline did not take the keyboard";
            const QImage root = screenshot();
            EXPECT_EQ(windowGeometry(timeline), root.rect()) << "the timeline does not cover the screen";
            const QString extents = frameExtents(timeline);
            EXPECT_TRUE(extents.isEmpty() || extents == QStringLiteral("0, 0, 0, 0")) << qPrintable(extents);

            xdotool(
                {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("marmalade")});
            // The first tile stands at the top left of the grid, under the 122-point search band.
            const QRect firstTile(34, 122, 560, 400);
            QImage results;
            EXPECT_TRUE(pumpUntil(
                [&] {
                    results = screenshot();
                    return highlightShare(results, firstTile) > 0.002;
                },
                kStartMs))
                << "no highlighted result tile";
            results.save(QStringLiteral("/tmp/e2e-timeline-results.png"));

            // The results panel covers the window; the strip shows through once a result is chosen.
            const QPoint panelProbe(root.width() - 120, root.height() * 2 / 3);
            const QColor panel = results.pixelColor(panelProbe);
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            QImage chosen;
            const auto differs = [](QColor a, QColor b) {
                return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) >
                       30;
            };
            EXPECT_TRUE(pumpUntil(
                [&] {
                    chosen = screenshot();
                    return differs(chosen.pixelColor(panelProbe), panel);
                },
                10'000))
                << "the results panel stayed after Return";
            // The strip's preview shows the notes frame with the phrase boxed in yellow, once its
            // picture has decoded off the GUI thread.
            EXPECT_TRUE(pumpUntil(
                [&] {
                    chosen = screenshot();
                    return highlightShare(chosen, chosen.rect()) > 0.0002;
                },
                kStartMs))
                << "no highlight in the strip's preview";
            chosen.save(QStringLiteral("/tmp/e2e-timeline-chosen.png"));
            // With a result chosen, the first Escape clears the search and the second hides the window.
            xdotool({QStringLiteral("key"), QStringLiteral("Escape"), QStringLiteral("Escape")});
            EXPECT_TRUE(pumpUntil([] { return visibleTimelineWindow().isEmpty(); }, kStartMs))
                << "Escape did not close the timeline";
        }

        ASSERT_TRUE(run.quit(kQuitMs)) << "the program did not quit cleanly on SIGTERM\n" << run.logTail();
        EXPECT_EQ(run.countIgnoringCase(kExcluded.windowClass), 0) << "the log names the excluded application";
    }

    // One settings file, owner-only in an owner-only folder; the second file's tab moved into it.
    const auto anyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup |
                        QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFileInfo(configFolder()).permissions() & anyone, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(QFileInfo(settingsFile()).permissions() & anyone, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_FALSE(QFileInfo::exists(formerSettingsFile())) << "a second settings file is left";
    {
        QFile settings(settingsFile());
        ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
        EXPECT_EQ(QJsonDocument::fromJson(settings.readAll()).object().value(QStringLiteral("settings.selectedTab")),
                  QJsonValue(QStringLiteral("privacy")));
    }

    // The store, opened again with the keyring's keys.
    auto keys =
        std::make_shared<EncryptionKeyStore>(std::make_shared<SecretServiceItemStore>(), AppInfo::bundleIdentifier());
    SQLiteFrameStoreOptions options;
    options.rootPath = storeFolder();
    SQLiteFrameStore store(keys, options);
    const QList<MemoryFrame> frames = store.recentFrames(1000);
    ASSERT_FALSE(frames.isEmpty());

    const QList<QUuid> found = store.searchFrames(QStringLiteral("marmalade"), 100);
    ASSERT_FALSE(found.isEmpty()) << "the notes phrase was not found; stored texts:\n"
                                  << qPrintable(frames.first().text);
    for (const MemoryFrame& frame : frames) {
        if (!found.contains(frame.id))
            continue;
        EXPECT_TRUE(frame.text.contains(QStringLiteral("MARMALADE"), Qt::CaseInsensitive));
        EXPECT_EQ(frame.context.windowTitle.value_or(QString()), kNotes.title);
        EXPECT_EQ(frame.context.appBundleIdentifier.value_or(QString()), kNotes.windowClass);
    }

    for (const PhraseWindowSpec* kept : {&kPrivate, &kExcluded}) {
        for (const QString& word : kept->phrase.split(QLatin1Char(' ')))
            EXPECT_TRUE(store.searchFrames(word, 10).isEmpty()) << qPrintable(word) << " was stored";
        for (const MemoryFrame& frame : frames) {
            EXPECT_NE(frame.context.windowTitle.value_or(QString()), kept->title);
            EXPECT_NE(frame.context.appBundleIdentifier.value_or(QString()), kept->windowClass);
        }
    }

    // Every stored picture of the screen has the other two windows blacked out, and shows the notes,
    // the run's first too: it waited for the windows to draw themselves again.
    for (const MemoryFrame& frame : frames) {
        const std::optional<QByteArray> jpeg = store.thumbnailJPEG(frame.id);
        ASSERT_TRUE(jpeg.has_value());
        const QImage picture = QImage::fromData(*jpeg, "JPEG");
        ASSERT_FALSE(picture.isNull());
        picture.save(QStringLiteral("/tmp/e2e-thumb-%1.png").arg(frame.id.toString(QUuid::WithoutBraces).left(6)));
        const double scale = double(picture.width()) / frame.pixelSize.width();
        EXPECT_GT(brightShare(picture, inPicture(notes.area(), scale)), 0.5) << "notes window not visible";
        EXPECT_LT(brightShare(picture, inPicture(privateWindow.area(), scale)), 0.01) << "private window visible";
        EXPECT_LT(brightShare(picture, inPicture(vault.area(), scale)), 0.01) << "excluded window visible";
    }

    if (withSpeech()) {
        const QList<PersistedAudioChunk> chunks = store.recentAudioChunks(100);
        bool linked = false;
        for (const PersistedAudioChunk& chunk : chunks) {
            EXPECT_EQ(chunk.source, AudioSource::system);
            EXPECT_FALSE(chunk.transcript.trimmed().isEmpty());
            if (!chunk.frameID)
                continue;
            linked = true;
            // The link is made when the chunk is stored, so frames captured after the chunk ended
            // (maybe stored after it) are no candidates.
            const Date middle = addingSeconds(chunk.capturedAt, chunk.duration * 0.5);
            const Date end = addingSeconds(chunk.capturedAt, chunk.duration);
            const MemoryFrame* nearest = nullptr;
            for (const MemoryFrame& frame : frames) {
                const bool candidate = frame.capturedAt <= end;
                if (candidate && (!nearest || secondsBetween(frame.capturedAt, middle) <
                                                  secondsBetween(nearest->capturedAt, middle)))
                    nearest = &frame;
            }
            ASSERT_NE(nearest, nullptr);
            EXPECT_EQ(*chunk.frameID, nearest->id) << "chunk not linked to the nearest frame";
            EXPECT_LE(secondsBetween(nearest->capturedAt, middle), 60.0);
        }
        EXPECT_FALSE(chunks.isEmpty()) << "no audio chunk stored";
        EXPECT_TRUE(linked) << "no audio chunk linked to a frame";
    }
    store.shutdown();

    // Nothing of what was on screen lies anywhere in the home folder in the clear (the copied
    // model aside).
    QStringList words;
    for (const PhraseWindowSpec* spec : {&kNotes, &kPrivate, &kExcluded})
        for (const QString& word : spec->phrase.split(QLatin1Char(' ')))
            if (word.size() > 4)
                words << word;
    const QStringList plain = filesHoldingWords(m_home.path(), words, dataFolder() + QStringLiteral("/whisper"));
    EXPECT_TRUE(plain.isEmpty()) << qPrintable(plain.join(QLatin1Char('\n')));
    EXPECT_TRUE(QFile::exists(storeFolder() + QStringLiteral("/index.db")));
}

// Where a window is in root coordinates, as the server says (xdotool misplaces a framed window by
// its frame), or an empty rectangle.
QRect absoluteGeometry(const QString& id) {
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    xwininfo.waitForFinished(10'000);
    const QString out = QString::fromLatin1(xwininfo.readAllStandardOutput());
    const auto field = [&](const char* name) {
        const QRegularExpression line(QStringLiteral("%1:\\s+(-?\\d+)").arg(QString::fromLatin1(name)));
        const auto match = line.match(out);
        return match.hasMatch() ? std::optional<int>(match.captured(1).toInt()) : std::nullopt;
    };
    const auto x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
    const auto width = field("Width"), height = field("Height");
    if (!x || !y || !width || !height)
        return {};
    return QRect(*x, *y, *width, *height);
}

// The program's visible windows, by their class, with where each is.
QMap<QString, QRect> ownWindows() {
    QMap<QString, QRect> windows;
    const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                                 QStringLiteral("^com\\.tovermil\\.Pastframe$")});
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (const QRect area = absoluteGeometry(id); !area.isEmpty())
            windows.insert(id, area);
    return windows;
}

// The program's own windows above another application's, which is the active one: the tray icon's
// tooltip, the tray menu, and the Settings window on its Privacy tab (which names the excluded
// password managers) with the password prompt that turning on the timeline lock brings. None of
// them is in any stored picture or text.
TEST_F(RecordingEndToEndTest, ItsOwnWindowsAreNeverStoredWhileAnotherApplicationIsActive) {
    ASSERT_TRUE(writeFile(configFolder() + QStringLiteral("/com.tovermil.Pastframe.json"),
                          QJsonDocument(QJsonObject{{QStringLiteral("onboardingCompleted"), true},
                                                    {QStringLiteral("recordScreenEnabled"), true},
                                                    {QStringLiteral("requireBiometricUnlockForTimeline"), false}})
                              .toJson()));
    // Clear of the middle of the screen, where Settings and the prompt show, and of the tray.
    PhraseWindow notes({kNotes.windowClass, kNotes.title, kNotes.phrase, QRect(40, 40, 560, 300)});
    ASSERT_TRUE(notes.waitUntilShown());
    ASSERT_TRUE(notes.activate());

    PastframeRun run(m_home.path(), QStringLiteral("com.tovermil.Pastframe.capture.debug=true"));
    ASSERT_TRUE(run.waitForLog("Screen capture started", kStartMs)) << run.logTail();
    ASSERT_TRUE(run.waitForFrameWithLines(2, kFrameMs)) << "no frame showed the notes\n" << run.logTail();

    QMap<QString, QRect> shown;
    ASSERT_TRUE(pumpUntil([&] { return !(shown = ownWindows()).isEmpty() || !run.isRunning(); }, kStartMs));
    if (shown.size() != 1 || shown.first().width() > 64)
        GTEST_SKIP() << "no tray icon of the program: the session has no tray host";
    const QString icon = shown.firstKey();
    const QPoint onIcon = shown.first().center();

    // What showed where, and when: every picture taken meanwhile must be black there.
    struct Exposure {
        const char* what;
        QRect area;
        Date from;
        Date to;
    };
    std::vector<Exposure> exposures;
    // Waits for a window of the program that was not there before, other than those named.
    const auto newWindow = [&](const QStringList& known) {
        QString found;
        pumpUntil(
            [&] {
                const QMap<QString, QRect> now = ownWindows();
                for (auto it = now.begin(); it != now.end(); ++it)
                    if (!known.contains(it.key()))
                        found = it.key();
                return !found.isEmpty();
            },
            kStartMs);
        return found;
    };
    // Keeps it on screen for a few screenshots while the notes are the active window.
    const auto expose = [&](const char* what, const QString& window) {
        ASSERT_EQ(activeWindow(), notes.windowID()) << what << " took the focus";
        const Date from = SystemClock::shared().now();
        const int taken = run.count("Screenshot taken");
        EXPECT_TRUE(pumpUntil([&] { return run.count("Screenshot taken") >= taken + 3 || !run.isRunning(); }, kStartMs))
            << "no screenshots while " << what << " showed\n"
            << run.logTail();
        exposures.push_back({what, absoluteGeometry(window), from, SystemClock::shared().now()});
    };

    xdotool({QStringLiteral("mousemove"), QString::number(onIcon.x()), QString::number(onIcon.y())});
    const QString tooltip = newWindow({icon});
    ASSERT_FALSE(tooltip.isEmpty()) << "no tooltip over the tray icon";
    expose("the tooltip", tooltip);
    if (HasFatalFailure())
        return;

    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    const QString menu = newWindow({icon, tooltip});
    ASSERT_FALSE(menu.isEmpty()) << "the tray menu did not open\n" << run.logTail();
    expose("the tray menu", menu);
    if (HasFatalFailure())
        return;

    // Settings is the third row; the disabled ones are passed over.
    xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
    const QString settings = waitForVisibleWindowNamed(QStringLiteral("^Pastframe Settings$"), kStartMs);
    ASSERT_FALSE(settings.isEmpty()) << "Settings did not open from the tray menu";
    ASSERT_TRUE(pumpUntil([&] { return activeWindow() == settings; }, kStartMs));
    // The Privacy tab, then its first row: the timeline lock, which asks for the password.
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Tab"), QStringLiteral("ctrl+Tab"), QStringLiteral("ctrl+Tab"),
             QStringLiteral("Tab"), QStringLiteral("space")});
    const QString prompt = waitForVisibleWindowNamed(QStringLiteral("^Turn on the timeline lock"), kStartMs);
    ASSERT_FALSE(prompt.isEmpty()) << "the password prompt did not show\n" << run.logTail();
    ASSERT_TRUE(notes.activate());
    expose("the Settings window", settings);
    expose("the password prompt", prompt);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(run.quit(kQuitMs)) << "the program did not quit cleanly on SIGTERM\n" << run.logTail();

    auto keys =
        std::make_shared<EncryptionKeyStore>(std::make_shared<SecretServiceItemStore>(), AppInfo::bundleIdentifier());
    SQLiteFrameStoreOptions options;
    options.rootPath = storeFolder();
    SQLiteFrameStore store(keys, options);
    const QList<MemoryFrame> frames = store.recentFrames(1000);
    EXPECT_FALSE(store.searchFrames(QStringLiteral("marmalade"), 10).isEmpty()) << "the notes were not stored";
    // Words each of the program's windows shows, none of which the notes show.
    const QStringList words = {QStringLiteral("Pastframe"),
                               QStringLiteral("recording active"),
                               QStringLiteral("Record Screen"),
                               QStringLiteral("Excluded"),
                               QStringLiteral("Password"),
                               QStringLiteral("timeline lock"),
                               QStringLiteral("Block Password Managers")};
    int seen = 0;
    for (const MemoryFrame& frame : frames) {
        for (const QString& word : words)
            EXPECT_FALSE(frame.text.contains(word, Qt::CaseInsensitive)) << qPrintable(word) << " was stored:\n"
                                                                         << qPrintable(frame.text);
        EXPECT_NE(frame.context.appBundleIdentifier, AppInfo::bundleIdentifier());
        const std::optional<QByteArray> jpeg = store.thumbnailJPEG(frame.id);
        ASSERT_TRUE(jpeg.has_value());
        const QImage picture = QImage::fromData(*jpeg, "JPEG");
        ASSERT_FALSE(picture.isNull());
        const double scale = double(picture.width()) / frame.pixelSize.width();
        for (const Exposure& exposure : exposures) {
            if (frame.capturedAt <= exposure.from || frame.capturedAt >= exposure.to)
                continue;
            ++seen;
            const double bright = brightShare(picture, inPicture(exposure.area, scale));
            EXPECT_LT(bright, 0.01) << exposure.what << " was stored";
            if (bright >= 0.01) {
                const QString path =
                    QStringLiteral("/tmp/e2e-own-%1.png").arg(frame.id.toString(QUuid::WithoutBraces).left(6));
                picture.save(path);
                std::printf("[ NOTE     ] the picture is %s; %s at %d,%d %dx%d\n", qPrintable(path), exposure.what,
                            exposure.area.x(), exposure.area.y(), exposure.area.width(), exposure.area.height());
            }
        }
    }
    EXPECT_GT(seen, 0) << "no picture was stored while the program's windows showed";
    // The notes' class begins with the program's name, so that word is looked for in the text only.
    for (const char* word : {"excluded", "password"})
        EXPECT_TRUE(store.searchFrames(QString::fromLatin1(word), 10).isEmpty()) << word << " was stored";
    store.shutdown();
}

// A second day: the program starts again over the store of an earlier run while a terminal shows
// the text it stored last; then the terminal scrolls, part after part, through paragraphs of words of
// their own. Pages of one terminal look alike to a whole screen's 64-cell signature, so each part must
// be told apart by the finer look, which had nothing to compare with after a start.
TEST_F(RecordingEndToEndTest, AfterARestartAScrollingTerminalIsStoredWithinAFewTicks) {
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty())
        GTEST_SKIP() << "xterm is not installed";
    const QJsonObject settings{{QStringLiteral("onboardingCompleted"), true},
                               {QStringLiteral("recordScreenEnabled"), true}};
    ASSERT_TRUE(
        writeFile(configFolder() + QStringLiteral("/com.tovermil.Pastframe.json"), QJsonDocument(settings).toJson()));

    // Part 0 fills the terminal before the restart; parts 1-3 scroll it, one a Return key.
    const QStringList words = {QStringLiteral("harbour"), QStringLiteral("lantern"),   QStringLiteral("meadow"),
                               QStringLiteral("pelican"), QStringLiteral("marmalade"), QStringLiteral("granite"),
                               QStringLiteral("orchard"), QStringLiteral("thistle")};
    const auto partText = [&](int part) {
        QStringList lines;
        for (int paragraph = 0; paragraph < (part == 0 ? 5 : 3); ++paragraph) {
            const QString& word = words[(part * 2 + paragraph % 2) % words.size()];
            lines << QStringLiteral("Part %1, paragraph %2: the survey of the %3 district")
                         .arg(part)
                         .arg(paragraph)
                         .arg(word)
                  << QStringLiteral("continues with %1 samples from the %2 ridge.").arg(part * 40 + paragraph).arg(word)
                  << QString();
        }
        return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    };
    QStringList script;
    for (int part = 0; part < 4; ++part) {
        const QString file = m_home.filePath(QStringLiteral("part%1.txt").arg(part));
        ASSERT_TRUE(writeFile(file, partText(part).toUtf8()));
        script << QStringLiteral("cat '%1'").arg(file) << QStringLiteral("read answer");
    }
    QProcess terminal;
    terminal.start(QStringLiteral("xterm"),
                   {QStringLiteral("-class"), QStringLiteral("XTerm"), QStringLiteral("-title"),
                    QStringLiteral("survey notes"), QStringLiteral("-geometry"), QStringLiteral("80x16+120+120"),
                    QStringLiteral("-fa"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("-fs"),
                    QStringLiteral("11"), QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                    script.join(QStringLiteral("; "))});
    const auto closeTerminal = qScopeGuard([&] {
        terminal.terminate();
        if (!terminal.waitForFinished(5000))
            terminal.kill();
    });
    const QString window = waitForVisibleWindowNamed(QStringLiteral("^survey notes$"), 20'000);
    ASSERT_FALSE(window.isEmpty()) << "the terminal did not show";
    const auto focusTerminal = [&] {
        return QProcess::execute(QStringLiteral("xdotool"),
                                 {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}) == 0;
    };
    ASSERT_TRUE(focusTerminal());

    {
        PastframeRun first(m_home.path());
        ASSERT_TRUE(first.waitForLog("Stored a frame", kFrameMs)) << first.logTail();
        ASSERT_TRUE(first.quit(kQuitMs)) << first.logTail();
    }

    {
        PastframeRun second(m_home.path(), QStringLiteral("com.tovermil.Pastframe.capture.debug=true"));
        ASSERT_TRUE(second.waitForLog("Screen capture started", kStartMs)) << second.logTail();
        const auto storedFrames = [&] { return second.count("Stored a frame") + second.count("Frame stored"); };
        for (int part = 1; part < 4; ++part) {
            SCOPED_TRACE(part);
            const int before = storedFrames();
            ASSERT_TRUE(focusTerminal());
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            // A few ticks of 2 s, and a reading.
            EXPECT_TRUE(pumpUntil([&] { return storedFrames() > before || !second.isRunning(); }, 12'000) &&
                        second.isRunning())
                << "no frame stored after the terminal scrolled\n"
                << second.logTail();
            // The next part once this one is surely read.
            pumpUntil([&] { return storedFrames() > before + 1; }, 4'000);
        }
        ASSERT_TRUE(second.quit(kQuitMs)) << second.logTail();
    }

    auto keys =
        std::make_shared<EncryptionKeyStore>(std::make_shared<SecretServiceItemStore>(), AppInfo::bundleIdentifier());
    SQLiteFrameStoreOptions options;
    options.rootPath = storeFolder();
    SQLiteFrameStore store(keys, options);
    for (int part = 1; part < 4; ++part)
        for (int paragraph = 0; paragraph < 2; ++paragraph) {
            const QString query =
                QStringLiteral("%1 %2").arg(part * 40 + paragraph).arg(words[(part * 2 + paragraph) % words.size()]);
            EXPECT_FALSE(store.searchFrames(query, 10).isEmpty())
                << "part " << part << " (" << qPrintable(query) << ") was not stored";
        }
    store.shutdown();
}

} // namespace

// Another day: the program starts again over its store while a terminal, an application window
// and, when installed, a browser behind them show text. Every window is told to draw itself anew
// once the screen's watching begins, and the browser, left out while it might be private, is
// inspected; the run's first stored frame shows them as the screen does, not their bare
// backgrounds nor black where they had not drawn yet or were not known yet.
TEST_F(RecordingEndToEndTest, TheFirstFrameAfterARestartShowsTheWindowsDrawn) {
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty())
        GTEST_SKIP() << "xterm is not installed";
    // Private browsing is left out, as by default; the browser says through accessibility (on before
    // it starts, as the README asks) that its window is not private.
    const QJsonObject settings{{QStringLiteral("onboardingCompleted"), true},
                               {QStringLiteral("recordScreenEnabled"), true}};
    const AccessibilityOn accessibility;
    ASSERT_TRUE(
        writeFile(configFolder() + QStringLiteral("/com.tovermil.Pastframe.json"), QJsonDocument(settings).toJson()));

    const QString terminalText = m_home.filePath(QStringLiteral("terminal.txt"));
    QStringList lines;
    for (int line = 0; line < 12; ++line)
        lines << QStringLiteral("Line %1 of the harbour inventory lists %2 lanterns").arg(line).arg(300 + line * 7);
    ASSERT_TRUE(writeFile(terminalText, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()));
    QProcess terminal;
    terminal.start(QStringLiteral("xterm"),
                   {QStringLiteral("-class"), QStringLiteral("XTerm"), QStringLiteral("-title"),
                    QStringLiteral("inventory"), QStringLiteral("-geometry"), QStringLiteral("60x14+980+560"),
                    QStringLiteral("-fa"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("-fs"),
                    QStringLiteral("12"), QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("cat '%1'; read answer").arg(terminalText)});
    const auto closeTerminal = qScopeGuard([&] {
        terminal.terminate();
        if (!terminal.waitForFinished(5000))
            terminal.kill();
    });
    PhraseWindow notes(kNotes);
    ASSERT_TRUE(notes.waitUntilShown());

    // A browser, when there is one, over the left half of the screen.
    QProcess browser;
    const auto closeBrowser = qScopeGuard([&] {
        browser.terminate();
        if (!browser.waitForFinished(5000))
            browser.kill();
    });
    const bool withBrowser = !QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty();
    if (withBrowser && !accessibility.isOn())
        GTEST_SKIP() << "the session's accessibility cannot be switched on: the browser would be left out";
    if (withBrowser) {
        QStringList page{
            QStringLiteral("<html><head><title>Field report</title></head><body style=\"font-size:20px\">")};
        for (int paragraph = 1; paragraph <= 30; ++paragraph)
            page << QStringLiteral("<p>Paragraph %1: the survey team reached camp %2 near the granite ridge.</p>")
                        .arg(paragraph)
                        .arg(paragraph * 37);
        page << QStringLiteral("</body></html>");
        const QString file = m_home.filePath(QStringLiteral("report.html"));
        ASSERT_TRUE(writeFile(file, page.join(QLatin1Char('\n')).toUtf8()));
        browser.start(QStringLiteral("chromium"),
                      {QStringLiteral("--no-sandbox"), QStringLiteral("--user-data-dir=") + m_home.filePath("chromium"),
                       QStringLiteral("--no-first-run"), QStringLiteral("--no-default-browser-check"),
                       QStringLiteral("--disable-gpu"), QStringLiteral("--password-store=basic"),
                       QStringLiteral("--force-device-scale-factor=1"), QStringLiteral("--test-type"),
                       QStringLiteral("--force-renderer-accessibility"), QStringLiteral("--window-position=0,520"),
                       QStringLiteral("--window-size=900,540"), QStringLiteral("file://") + file});
    }
    const QString terminalWindow = waitForVisibleWindowNamed(QStringLiteral("^inventory$"), 30'000);
    ASSERT_FALSE(terminalWindow.isEmpty()) << "the terminal did not show";
    const QString browserWindow =
        withBrowser ? waitForVisibleWindowNamed(QStringLiteral("Field report"), 30'000) : QString();
    if (withBrowser) {
        ASSERT_FALSE(browserWindow.isEmpty()) << "the browser did not show";
    }
    ASSERT_TRUE(notes.activate());

    {
        PastframeRun first(m_home.path());
        ASSERT_TRUE(first.waitForLog("Stored a frame", kFrameMs)) << first.logTail();
        ASSERT_TRUE(first.quit(kQuitMs)) << first.logTail();
    }
    // Everything has drawn long since: what the screen shows now is what the next run must store.
    const QImage screen = screenshot();
    ASSERT_FALSE(screen.isNull());
    const Date secondStart = std::chrono::system_clock::now();
    {
        PastframeRun second(m_home.path());
        ASSERT_TRUE(second.waitForLog("Stored a frame", kFrameMs)) << second.logTail();
        ASSERT_TRUE(second.quit(kQuitMs)) << second.logTail();
    }

    auto keys =
        std::make_shared<EncryptionKeyStore>(std::make_shared<SecretServiceItemStore>(), AppInfo::bundleIdentifier());
    SQLiteFrameStoreOptions options;
    options.rootPath = storeFolder();
    SQLiteFrameStore store(keys, options);
    const QList<MemoryFrame> frames = store.recentFrames(1000);
    const MemoryFrame* first = nullptr; // newest first: the last one of the second run
    for (const MemoryFrame& frame : frames)
        if (frame.capturedAt >= secondStart)
            first = &frame;
    ASSERT_NE(first, nullptr) << "the second run stored nothing";
    const std::optional<QByteArray> jpeg = store.thumbnailJPEG(first->id);
    ASSERT_TRUE(jpeg.has_value());
    const QImage picture = QImage::fromData(*jpeg, "JPEG");
    picture.save(QStringLiteral("/tmp/e2e-first-frame.png"));
    screen.save(QStringLiteral("/tmp/e2e-first-frame-screen.png"));
    store.shutdown();

    QStringList expected = {QStringLiteral("MARMALADE"), QStringLiteral("harbour inventory"),
                            QStringLiteral("lanterns")};
    if (withBrowser)
        expected << QStringLiteral("granite ridge");
    for (const QString& words : expected)
        EXPECT_TRUE(first->text.contains(words, Qt::CaseInsensitive))
            << qPrintable(words) << " missing from the first frame's text (" << first->text.size() << " characters):\n"
            << qPrintable(first->text);
    // The picture is the screen's in every window, not their backgrounds nor black: few of its
    // pixels differ from the screen's by more than the picture's JPEG blur.
    const double scale = double(picture.width()) / first->pixelSize.width();
    const QImage scaled = screen.scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const auto differingShare = [&](const QRect& screenArea) {
        const QRect area = inPicture(screenArea, scale).intersected(picture.rect());
        qint64 differing = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb a = picture.pixel(x, y), b = scaled.pixel(x, y);
                if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 90)
                    ++differing;
            }
        return area.isEmpty() ? 1.0 : double(differing) / double(qint64(area.width()) * area.height());
    };
    std::vector<std::pair<const char*, QRect>> windows = {{"notes", notes.area()},
                                                          {"terminal", windowGeometry(terminalWindow)}};
    if (withBrowser)
        windows.emplace_back("browser", windowGeometry(browserWindow));
    for (const auto& [name, area] : windows) {
        EXPECT_LT(differingShare(area), 0.01)
            << "the first frame differs from the screen in the " << name << " window; see /tmp/e2e-first-frame*.png";
    }
}
