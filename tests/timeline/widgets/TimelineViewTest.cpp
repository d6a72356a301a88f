#include "timeline/TimelineView.h"
#include "timeline/TimelineEmptyState.h"
#include "timeline/TimelineSearchOverlay.h"
#include "timeline/TimelineSearchResultsCollection.h"
#include "timeline/TimelineSearchTextField.h"
#include "timeline/TimelineSource.h"
#include "timeline/core/TimelineCoreView.h"
#include "timeline/core/TimelineHorizontalScroller.h"
#include "timeline/core/TimelineLiveTextOverlay.h"
#include "timeline/core/TimelinePreviewView.h"
#include "timeline/model/TimelineCaches.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/ManualScheduler.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace pastframe;
using pastframe::testing::ManualScheduler;

namespace {

class FakeSource final : public TimelineSource {
public:
    QList<MemoryFrame> published;
    std::vector<FrameHandler> frameHandlers;
    std::vector<AudioHandler> audioHandlers;

    QList<MemoryFrame> frames() const override { return published; }
    QList<PersistedAudioChunk> audioChunks() const override { return {}; }
    void loadFullImage(const QUuid&, std::function<void(QByteArray)> done) override { done({}); }
    void searchFrames(const QString&, qint64, FrameHandler handler) override { frameHandlers.push_back(handler); }
    void searchAudioTranscripts(const QString&, qint64, AudioHandler handler) override {
        audioHandlers.push_back(handler);
    }
    void answer(QList<QUuid> ids, std::optional<QString> error = std::nullopt) {
        frameHandlers.back()(ids, error);
        audioHandlers.back()({}, std::nullopt);
    }
};

MemoryFrame frame(double seconds, const QString& bundle, const QString& name) {
    MemoryFrame f;
    f.id = QUuid::createUuid();
    f.capturedAt = dateFromSecondsSince1970(1'700'000'000.0 + seconds);
    f.context.appBundleIdentifier = bundle;
    f.context.appName = name;
    f.text = QStringLiteral("harbour %1").arg(seconds);
    f.signature.value = quint64(seconds) * 0x0F0F0F0F0F0F0F0Full;
    return f;
}

struct Window {
    FakeSource source;
    ManualScheduler scheduler;
    TimelineCaches caches;
    std::unique_ptr<TimelineView> view;

    explicit Window(QList<MemoryFrame> frames) {
        source.published = std::move(frames);
        view = std::make_unique<TimelineView>(source, caches, TimelineView::Options{{}, &scheduler, {}});
        view->show();
        // The application icons load on a worker before the frames show.
        pastframe::testing::pumpUntil([this] { return !view->viewModel().isPreparingTimeline(); }, 10'000);
    }
    void type(const QString& text) {
        QTest::keyClicks(&view->overlay()->textField(), text);
        scheduler.advance(0.25);
    }
};

TEST(TimelineViewTest, ShowsTheEmptyStateWithoutFramesAndTheSearchBarWithThem) {
    Window empty({});
    EXPECT_TRUE(empty.view->emptyState()->isVisible());
    EXPECT_FALSE(empty.view->overlay()->isVisible());

    Window filled({frame(1, QStringLiteral("org.example.A"), QStringLiteral("A"))});
    EXPECT_FALSE(filled.view->emptyState()->isVisible());
    EXPECT_TRUE(filled.view->overlay()->isVisible());
    EXPECT_EQ(filled.view->overlay()->textField().placeholderText(),
              QString::fromUtf8("Search anything you\u2019ve seen, said or heard"));
}

// The shell asks the window itself to present the timeline afresh: a request made while the
// window is hidden waits for its next showing, one made on screen applies at once, each once.
TEST(TimelineViewTest, APresentationRequestAppliesOnceAtTheShowingOrAtOnce) {
    FakeSource source;
    source.published = {frame(1, QStringLiteral("org.example.A"), QStringLiteral("A"))};
    TimelineCaches caches;
    ManualScheduler scheduler;
    TimelineView view(source, caches, TimelineView::Options{{}, &scheduler, {}});
    const qint64 start = view.viewModel().presentationResetToken();

    view.requestPresentation();
    EXPECT_EQ(view.viewModel().presentationResetToken(), start) << "applied before the window showed";
    view.show();
    EXPECT_EQ(view.viewModel().presentationResetToken(), start + 1);
    view.hide();
    view.show();
    EXPECT_EQ(view.viewModel().presentationResetToken(), start + 1) << "a showing without a request reset the strip";

    view.requestPresentation();
    EXPECT_EQ(view.viewModel().presentationResetToken(), start + 2) << "a request on screen waited";
    view.hide();
    view.show();
    EXPECT_EQ(view.viewModel().presentationResetToken(), start + 2) << "one request applied twice";
    pastframe::testing::pumpUntil([&] { return !view.viewModel().isPreparingTimeline(); }, 10'000);
}

TEST(TimelineViewTest, KeysTypedInAnotherWindowAreLeftAlone) {
    Window timeline({frame(1, QStringLiteral("org.example.A"), QStringLiteral("A")),
                     frame(2, QStringLiteral("org.example.A"), QStringLiteral("A"))});
    QWidget settings;
    auto* field = new QLineEdit(&settings);
    settings.show();
    QCoreApplication::processEvents();

    QTest::keyClick(field, Qt::Key_Escape);
    QTest::keyClick(field, Qt::Key_Right);
    EXPECT_TRUE(timeline.view->isVisible()) << "Escape in another window must not hide the timeline";
    EXPECT_FALSE(timeline.view->viewModel().relativeSeekRequest()) << "nor may its arrows step the strip";

    QTest::keyClick(&timeline.view->overlay()->textField(), Qt::Key_Right);
    EXPECT_TRUE(timeline.view->viewModel().relativeSeekRequest());
    QTest::keyClick(&timeline.view->overlay()->textField(), Qt::Key_Escape);
    EXPECT_FALSE(timeline.view->isVisible()) << "idle Escape in the timeline hides it";
}

// Type to search: a key that types text goes to the search field whichever part of the window
// has the keyboard; keys with Ctrl or Alt, and keys that type nothing, are left to the others.
TEST(TimelineViewTest, TextTypedAnywhereInTheWindowGoesToTheSearchField) {
    Window w({frame(1, QStringLiteral("org.example.A"), QStringLiteral("A")),
              frame(2, QStringLiteral("org.example.A"), QStringLiteral("A"))});
    TimelineSearchOverlay& overlay = *w.view->overlay();
    auto* strip = static_cast<TimelineHorizontalScroller*>(w.view->strip());
    ASSERT_NE(strip, nullptr);
    QWidget& picture = strip->coreView().previewView().liveTextOverlay();
    struct Case {
        const char* name;
        QWidget* receiver;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        QString typed; // what the field holds afterwards, the field empty before
    };
    const Case cases[] = {
        {"a letter on the picture", &picture, Qt::Key_H, Qt::NoModifier, "h", "h"},
        {"a capital on the strip", strip, Qt::Key_H, Qt::ShiftModifier, "H", "H"},
        {"a space in the results grid", &overlay.grid(), Qt::Key_Space, Qt::NoModifier, " ", " "},
        {"AltGr's group switch", &picture, Qt::Key_At, Qt::GroupSwitchModifier, "@", "@"},
        {"a letter in the field itself", &overlay.textField(), Qt::Key_H, Qt::NoModifier, "h", "h"},
        {"Ctrl with a letter", &picture, Qt::Key_C, Qt::ControlModifier, "c", ""},
        {"Alt with a letter", &picture, Qt::Key_F, Qt::AltModifier, "f", ""},
        {"a key that types nothing", &picture, Qt::Key_Home, Qt::NoModifier, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.view->viewModel().setQuery(QString());
        QCoreApplication::processEvents();
        ASSERT_TRUE(overlay.textField().text().isEmpty());
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.text);
        QCoreApplication::sendEvent(c.receiver, &press);
        EXPECT_EQ(overlay.textField().text(), c.typed);
        EXPECT_EQ(w.view->viewModel().query(), c.typed);
    }

    // The field keeps the caret at the end: a second letter typed on the picture follows the first.
    QTest::keyClick(&picture, Qt::Key_O);
    EXPECT_EQ(overlay.textField().text(), QStringLiteral("o"));
    QTest::keyClick(&picture, Qt::Key_K);
    EXPECT_EQ(overlay.textField().text(), QStringLiteral("ok"));
    // Escape on the picture still backs out: the search first, then the window.
    QTest::keyClick(&picture, Qt::Key_Escape);
    EXPECT_TRUE(overlay.textField().text().isEmpty());
    EXPECT_TRUE(w.view->isVisible());
    QTest::keyClick(&picture, Qt::Key_Escape);
    EXPECT_FALSE(w.view->isVisible());
}

TEST(TimelineViewTest, TheResultsPanelTellsSearchingNoResultsAndFailureApart) {
    const MemoryFrame a = frame(1, QStringLiteral("org.example.A"), QStringLiteral("Atlas"));
    const MemoryFrame b = frame(2, QStringLiteral("org.example.B"), QStringLiteral("Beacon"));
    Window w({b, a});
    TimelineSearchOverlay& overlay = *w.view->overlay();

    w.type(QStringLiteral("harbour"));
    EXPECT_EQ(overlay.emptyResults().message(), QStringLiteral("Searching"));
    w.source.answer({}, QStringLiteral("The history could not be read"));
    EXPECT_EQ(overlay.emptyResults().message(), QStringLiteral("Search failed"));

    w.type(QStringLiteral("s"));
    w.source.answer({});
    EXPECT_EQ(overlay.emptyResults().message(), QStringLiteral("No results found"));

    w.type(QStringLiteral("x"));
    w.source.answer({a.id});
    EXPECT_TRUE(overlay.grid().isVisible());
    EXPECT_EQ(overlay.grid().count(), 1);
    EXPECT_TRUE(overlay.chipTitles().isEmpty()) << "one application: no chips";

    w.type(QStringLiteral("y"));
    w.source.answer({a.id, b.id});
    EXPECT_EQ(overlay.chipTitles(),
              (QList<QString>{QStringLiteral("All Results"), QStringLiteral("Atlas"), QStringLiteral("Beacon")}));
    EXPECT_FALSE(overlay.grid().tileRect(TimelineSearchResultID::frame(b.id)).isEmpty());

    QTest::keyClick(&overlay.textField(), Qt::Key_Return);
    ASSERT_TRUE(w.view->viewModel().seekRequest());
    EXPECT_EQ(w.view->viewModel().seekRequest()->frameID, b.id) << "Return chooses the newest result";
    EXPECT_FALSE(overlay.isShowingResults());
}

} // namespace
