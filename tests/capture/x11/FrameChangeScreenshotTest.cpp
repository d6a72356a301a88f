// The duplicate check over real screenshots of the test desktop. A small desktop of ordinary
// windows (pastframe_change_fixture) makes one change per case; the engine's frame pipeline then
// runs over the screenshot before and after it, with the real 8x8 signature and the real tile
// comparison, and must keep or drop the second frame as a user would expect.
// PASTFRAME_SAVE_SHOTS=DIR keeps the two screenshots of each case as PNG files.
#include "TestWindows.h"
#include "capture/AverageImageHash.h"
#include "capture/TileLuminanceComparison.h"
#include "capture/x11/MainDisplayCapturer.h"
#include "tests/engine/EngineHarness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <functional>
#include <iostream>

using namespace pastframe;
using namespace pastframe::testing;

namespace {

constexpr int kTolerance = 4; // the default duplicate tolerance

// The fixture program, driven over its standard input.
class ChangeFixture {
public:
    bool start(QString* why) {
        m_process.setProgram(QStringLiteral(CHANGE_FIXTURE_PATH));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            *why = QStringLiteral("the fixture program did not start");
            return false;
        }
        const QByteArray ready = readLine(20000);
        if (!ready.startsWith("ready ")) {
            *why = QStringLiteral("the fixture program answered \"%1\"").arg(QString::fromUtf8(ready));
            return false;
        }
        notesWindow = xcb_window_t(ready.mid(6).toULongLong());
        return true;
    }
    ~ChangeFixture() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool send(const QByteArray& command) {
        m_process.write(command + '\n');
        m_process.waitForBytesWritten(5000);
        return readLine(10000) == "ok";
    }

    xcb_window_t notesWindow = 0;

private:
    QByteArray readLine(int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine()) {
            if (m_process.state() != QProcess::Running || timer.elapsed() > timeoutMs)
                return {};
            m_process.waitForReadyRead(int(std::max<qint64>(1, timeoutMs - timer.elapsed())));
        }
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
};

struct Desk {
    TestDisplay& display;
    ChangeFixture& fixture;
};

struct ChangeCase {
    const char* name;
    std::function<bool(Desk&)> change;
    bool withPointer;
    bool kept;
    // The fault this mends: the signature alone calls the frame a near-duplicate.
    bool signatureAloneDrops;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameChangeScreenshots : public ::testing::TestWithParam<ChangeCase> {
protected:
    void SetUp() override {
        QString why;
        m_display = TestDisplay::open(&why);
        if (!m_display)
            GTEST_SKIP() << why.toStdString();
        m_fixture = std::make_unique<ChangeFixture>();
        ASSERT_TRUE(m_fixture->start(&why)) << why.toStdString();
        m_display->warpPointer(QPoint(500, 600));
    }

    // A screenshot once two in a row agree: the window manager draws frames in its own time.
    QImage settledScreenshot(bool withPointer) {
        QImage last = m_capturer.capture({.includeCursor = withPointer}, CaptureContext::empty()).image;
        QImage settled;
        waitUntil([&] {
            const QImage next = m_capturer.capture({.includeCursor = withPointer}, CaptureContext::empty()).image;
            const bool same = next == last;
            last = next;
            if (same)
                settled = next;
            return same;
        });
        return settled;
    }

    std::unique_ptr<TestDisplay> m_display;
    std::unique_ptr<ChangeFixture> m_fixture;
    MainDisplayCapturer m_capturer;
};

TEST_P(FrameChangeScreenshots, TheSecondFrameIsKeptOnlyWhenItShowsSomethingNew) {
    const ChangeCase& row = GetParam();
    const QImage before = settledScreenshot(row.withPointer);
    ASSERT_FALSE(before.isNull()) << "the desktop did not settle";
    Desk desk{*m_display, *m_fixture};
    ASSERT_TRUE(row.change(desk)) << "the fixture did not make the change";
    const QImage after = settledScreenshot(row.withPointer);
    ASSERT_FALSE(after.isNull()) << "the desktop did not settle";
    ASSERT_NE(before, after) << "the change did not reach the screen";
    if (const QByteArray folder = qgetenv("PASTFRAME_SAVE_SHOTS"); !folder.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(folder));
        before.save(QString::fromLocal8Bit(folder) + QStringLiteral("/%1-before.png").arg(QLatin1String(row.name)));
        after.save(QString::fromLocal8Bit(folder) + QStringLiteral("/%1-after.png").arg(QLatin1String(row.name)));
    }

    const int distance =
        FrameSignature{*averageImageHash(after, 8)}.distance(FrameSignature{*averageImageHash(before, 8)});
    const TileLuminanceComparison comparison;
    const bool newContent = comparison.showsNewContent(comparison.describe(before), comparison.describe(after));
    std::cout << row.name << ": signature distance " << distance << ", tile comparison "
              << (newContent ? "sees new content" : "sees nothing new") << std::endl;
    if (row.signatureAloneDrops) {
        EXPECT_LE(distance, kTolerance) << "the signature alone would drop this frame";
    }

    EngineHarness h;
    h.frameSignature = [](const QImage& image) { return averageImageHash(image, 8); };
    h.frameChangeToGive = std::make_shared<TileLuminanceComparison>();
    h.settings->setDuplicateTolerance(kTolerance);
    h.capturer->images = {before, after};
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    ASSERT_EQ(h.engine->frames().size(), 1);
    h.advance(2.0);
    EXPECT_EQ(h.engine->frames().size(), row.kept ? 2 : 1);
    EXPECT_EQ(h.engine->duplicateSkipCount(), row.kept ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, FrameChangeScreenshots,
    ::testing::Values(ChangeCase{"CaretBlink", [](Desk& d) { return d.fixture.send("caret"); }, false, false, true},
                      ChangeCase{"ClockDigit", [](Desk& d) { return d.fixture.send("clock"); }, false, false, true},
                      ChangeCase{"PointerMoved",
                                 [](Desk& d) {
                                     d.display.warpPointer(QPoint(820, 420));
                                     return d.display.pointer() == QPoint(820, 420);
                                 },
                                 true, false, true},
                      ChangeCase{"Spinner", [](Desk& d) { return d.fixture.send("spinner"); }, false, false, true},
                      ChangeCase{"TerminalLine", [](Desk& d) { return d.fixture.send("line tick 26 00:10:41 owl"); },
                                 false, true, true},
                      ChangeCase{"ChatMessage", [](Desk& d) { return d.fixture.send("chat"); }, false, true, true},
                      ChangeCase{"PageScrolled", [](Desk& d) { return d.fixture.send("scroll"); }, false, true, false},
                      ChangeCase{"WindowSwitch",
                                 [](Desk& d) { return activateWindow(d.display, d.fixture.notesWindow); }, false, true,
                                 false}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

} // namespace
