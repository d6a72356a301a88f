// The tray over the engine and the real store while what is recorded cannot be stored: the icon
// shows no recording and the tooltip says why, whatever holds the store up, until it stores again.
#include "app/AppUpdater.h"
#include "app/MenuBarLabel.h"
#include "app/OstrelShellEngine.h"
#include "capture/dbus/SystemCapturePermissionChecker.h"
#include "tests/engine/RealStore.h"
#include "tests/support/SmallDisk.h"

#include <QSystemTrayIcon>
#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

constexpr double kRetrySeconds = 30.0;

// The shell as the program puts it together, over the engine (its time in the test's hands) and a
// real store whose keyring or disk the test takes away. Record Screen and Record Audio are on.
struct TrayOverRealStore {
    RealStore real;
    std::optional<SmallDisk> disk;
    EngineHarness h;
    SystemCapturePermissionChecker permissions{[] {
        SystemCapturePermissionChecker::Options options;
        options.screenProbe = [] { return true; };
        return options;
    }()};
    std::unique_ptr<OstrelShellEngine> shell;
    AppUpdater updater{QString(), QString()};
    std::unique_ptr<MenuBarLabel> label;

    TrayOverRealStore() {
        changeTheScreenEveryTick(h);
        real.attach(h);
        h.settings->setRecordAudioEnabled(true);
        h.settings->setRecordSystemAudio(true);
    }
    ~TrayOverRealStore() {
        if (h.engine)
            h.engine->shutdown();
    }

    // The history on a disk of a few megabytes that the test can fill.
    bool onSmallDisk() {
        disk.emplace(real.folder.filePath(QStringLiteral("disk")), 16);
        real.root = real.folder.filePath(QStringLiteral("disk/Memory"));
        return disk->mounted();
    }
    void start() {
        h.build();
        shell = std::make_unique<OstrelShellEngine>(*h.engine, permissions);
        label = std::make_unique<MenuBarLabel>(*shell, updater, nullptr, MenuBarLabel::Windows{[] {}, [] {}});
        h.engine->resumeCaptureIfReady();
        h.settle();
    }

    QStringList toolTip() const { return label->trayIcon()->toolTip().split(QLatin1Char('\n')); }
    // Whether the icon's upper (screen) or lower (audio) dot is the red of a recording.
    bool dotIsRed(double centreY) const {
        const QImage image = label->trayIcon()->icon().pixmap(24).toImage();
        const QColor dot = image.pixelColor(5, int(centreY));
        return dot.alpha() > 200 && dot.red() > 180 && dot.green() < 90;
    }
    bool screenDotIsRed() const { return dotIsRed(7.5); }
    bool audioDotIsRed() const { return dotIsRed(16.5); }
    bool showsRecording() const {
        return toolTip().contains(QStringLiteral("Pastframe, screen recording active, audio recording active"));
    }
    // Moves the engine's time on a second at a time until `shown` holds, or `seconds` went by.
    bool advanceUntil(const std::function<bool()>& shown, double seconds) {
        for (double waited = 0; !shown() && waited < seconds; ++waited)
            h.advance(1);
        return shown();
    }
};

struct NotStoredCase {
    const char* name;
    // What the history meets before the engine starts; the engine then starts.
    std::function<void(TrayOverRealStore&)> beforeStart;
    // What stops it from storing once it records; none when the start found it already.
    std::function<void(TrayOverRealStore&)> whileRecording;
    // Whether the engine knows at once, before a frame has met it.
    bool knownBeforeAFrame;
    QString line;
    // What lets it store again.
    std::function<void(TrayOverRealStore&)> mend;
};

void expectNothingRecorded(const TrayOverRealStore& t, const QString& line) {
    const QStringList tip = t.toolTip();
    EXPECT_TRUE(tip.contains(QStringLiteral("Pastframe, screen recording inactive, audio recording inactive")))
        << tip.join('\n').toStdString();
    EXPECT_TRUE(tip.contains(line)) << tip.join('\n').toStdString();
    EXPECT_FALSE(t.screenDotIsRed());
    EXPECT_FALSE(t.audioDotIsRed());
}

void expectRecording(const TrayOverRealStore& t) {
    const QStringList tip = t.toolTip();
    EXPECT_TRUE(t.showsRecording()) << tip.join('\n').toStdString();
    EXPECT_TRUE(tip.filter(QStringLiteral("Nothing is recorded")).isEmpty()) << tip.join('\n').toStdString();
    EXPECT_TRUE(t.screenDotIsRed());
    EXPECT_TRUE(t.audioDotIsRed());
}

// Delete All Data held up until a keyring takes the new keys, the history waiting for a locked
// keyring or for one to be made at a start, and a full disk: Record Screen and Record Audio stay
// on and the captures try again, yet nothing is stored, and the tray says so with the reason. Once
// the store takes what is recorded again, the tray shows recording again.
TEST(NothingStoredTrayTest, TheTraySaysNothingIsRecordedAndWhyUntilTheStoreTakesWritesAgain) {
    const QString noKeyring = QStringLiteral("there is no keyring to keep the keys of your history in.");
    const NotStoredCase cases[] = {
        {"Delete All Data while the key is in no keyring",
         [](TrayOverRealStore& t) {
             t.real.record(3);
             t.real.follow(t.h);
         },
         [](TrayOverRealStore& t) {
             t.real.deleteKeyring();
             ASSERT_TRUE(pumpUntil([&] { return losesRecording(t.h.engine->historyKeyAtQuit()); }));
             ASSERT_EQ(clearHistory(t.h), std::nullopt);
         },
         true, QStringLiteral("Nothing is recorded until Delete All Data is finished: ") + noKeyring,
         [](TrayOverRealStore& t) { t.real.makeKeyring(); }},
        {"a locked keyring at the start",
         [](TrayOverRealStore& t) {
             t.real.record(1);
             t.real.items->lookupFailure = SecretStatus::interactionNotAllowed;
         },
         nullptr, true, QStringLiteral("Nothing is recorded: your keyring is locked."),
         [](TrayOverRealStore& t) {
             t.real.items->lookupFailure.reset();
             t.h.engine->storeMayOpenNow(); // the keyring says it changed
         }},
        {"no keyring at the start", [](TrayOverRealStore& t) { t.real.items->hasCollection = false; }, nullptr, true,
         QStringLiteral("Nothing is recorded: ") + noKeyring,
         [](TrayOverRealStore& t) {
             t.real.items->hasCollection = true;
             t.h.engine->storeMayOpenNow();
         }},
        {"a full disk",
         [](TrayOverRealStore& t) {
             if (!t.onSmallDisk())
                 GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << t.disk->reason().toStdString();
         },
         [](TrayOverRealStore& t) { t.disk->fill(); }, false,
         QStringLiteral("Nothing is recorded: the disk that holds your history is full."),
         [](TrayOverRealStore& t) { t.disk->free(); }},
    };
    for (const NotStoredCase& c : cases) {
        SCOPED_TRACE(c.name);
        TrayOverRealStore t;
        c.beforeStart(t);
        if (::testing::Test::IsSkipped())
            return;
        t.start();
        if (c.whileRecording) {
            ASSERT_TRUE(t.advanceUntil([&] { return !t.h.engine->frames().isEmpty(); }, 4));
            expectRecording(t);
            c.whileRecording(t);
        }
        if (c.knownBeforeAFrame)
            t.h.settle();
        else
            t.advanceUntil([&] { return t.toolTip().contains(c.line); }, 4);
        expectNothingRecorded(t, c.line);
        EXPECT_TRUE(t.h.settings->recordScreenEnabled());
        EXPECT_TRUE(t.h.settings->recordAudioEnabled());
        // Tried again meanwhile, in vain: the tray's word stands.
        t.h.advance(kRetrySeconds + 2);
        expectNothingRecorded(t, c.line);

        c.mend(t);
        EXPECT_TRUE(t.advanceUntil([&] { return t.showsRecording(); }, kRetrySeconds + 4))
            << t.toolTip().join('\n').toStdString();
        expectRecording(t);
        // And it does record: the next frame is stored, and the tray's word stands.
        const qsizetype held = t.h.engine->frames().size();
        EXPECT_TRUE(t.advanceUntil([&] { return t.h.engine->frames().size() > held; }, 4)) << "nothing stored";
        expectRecording(t);
    }
}

} // namespace
