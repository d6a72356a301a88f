#include "timeline/TimelineView.h"

#include "engine/base/AppInfo.h"
#include "engine/base/AppLogger.h"
#include "timeline/TimelineEmptyState.h"
#include "timeline/TimelineSearchOverlay.h"
#include "timeline/TimelineSearchResultsCollection.h"
#include "timeline/TimelineSearchTextField.h"
#include "timeline/TimelineSource.h"
#include "timeline/model/TimelineCaches.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "timeline/core/TimelineCoreView.h"
#include "timeline/core/TimelineHorizontalScroller.h"
#include "timeline/core/TimelineLiveTextOverlay.h"
#include "timeline/core/TimelinePreviewView.h"
#include "timeline/core/TimelineTranscriptBar.h"

namespace pastframe {

namespace {

// Window managers and late layout passes can move or resize the window just after it shows;
// these passes put it back over its screen.
constexpr int kRefreshDelaysMs[] = {0, 50, 150, 350, 750};
constexpr int kFieldFocusDelayMs = 50;

TimelineViewDependencies makeDependencies(TimelineSource& source, TimelineCaches& caches, Scheduler* scheduler,
                                          QObject* context, QThreadPool* payloadPool,
                                          TimelineFrameExclusions exclusions) {
    TimelineViewDependencies deps;
    deps.search = &source;
    deps.scheduler = scheduler;
    deps.exclusions = std::move(exclusions);
    deps.prepareVisuals = [context, visuals = &caches.visuals](const QSet<QString>& identifiers,
                                                               std::function<void()> done) {
        visuals->prepareVisuals(identifiers).then(context, [done = std::move(done)] { done(); });
    };
    deps.prefetchImages = [images = &caches.images](const QList<MemoryFrame>& frames) {
        images->prefetchImages(frames);
    };
    deps.setPayloadQuery = [payloads = caches.payloads.get()](const QString& query) {
        payloads->setCurrentQuery(query);
    };
    deps.precomputePayloads = [payloads = std::weak_ptr(caches.payloads), payloadPool](const QList<MemoryFrame>& frames,
                                                                                       const QString& query) {
        payloadPool->start([payloads, frames, query] {
            if (const auto cache = payloads.lock())
                cache->precompute(frames, query);
        });
    };
    return deps;
}

// Reads a frame's stored picture through the source for as long as the source lives.
std::function<void(const QUuid&, std::function<void(QByteArray)>)> storedPictureLoader(TimelineSource& source) {
    return [source = QPointer<TimelineSource>(&source)](const QUuid& id, std::function<void(QByteArray)> done) {
        if (source)
            source->loadFullImage(id, std::move(done));
        else
            done({});
    };
}

// A key that types text: something printable, without Ctrl, Alt or Meta (Shift and AltGr, which
// X reports as a group switch, still type).
bool typesText(const QKeyEvent& key) {
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = key.text();
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}

} // namespace

TimelineView::TimelineView(TimelineSource& source, TimelineCaches& caches, Options options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), m_source(source),
      m_caches(caches) {
    setObjectName(QStringLiteral("timeline"));
    // Window lists and task switchers show it beside the program's other windows.
    setWindowTitle(AppInfo::displayName() + QStringLiteral(" Timeline"));
    setMinimumSize(1040, 680);
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(12, 12, 14));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    setPalette(dark);

    m_labelWidths = options.labelWidths ? options.labelWidths : std::make_shared<TimelineLabelWidths>();
    Scheduler* scheduler = options.scheduler;
    if (!scheduler) {
        m_ownScheduler = std::make_unique<QtScheduler>();
        scheduler = m_ownScheduler.get();
    }
    m_model = std::make_unique<TimelineViewModel>(
        makeDependencies(source, caches, scheduler, this, &m_payloadPool, std::move(options.exclusions)));

    m_emptyState = new TimelineEmptyState(this);
    m_overlay = new TimelineSearchOverlay(caches, this);
    m_overlay->hide();
    m_overlay->grid().setPictureLoader(storedPictureLoader(m_source));

    connect(m_model.get(), &TimelineViewModel::changed, this, &TimelineView::refresh);
    connect(m_overlay, &TimelineSearchOverlay::coverageChanged, this, &TimelineView::layoutLayers);
    connect(m_overlay, &TimelineSearchOverlay::queryEdited, m_model.get(), &TimelineViewModel::setQuery);
    connect(m_overlay, &TimelineSearchOverlay::appSelected, m_model.get(), &TimelineViewModel::setSelectedAppID);
    connect(m_overlay, &TimelineSearchOverlay::submitted, m_model.get(), &TimelineViewModel::submitSearch);
    connect(m_overlay, &TimelineSearchOverlay::resultSelected, m_model.get(), &TimelineViewModel::selectSearchResult);
    connect(&source, &TimelineSource::framesChanged, this, [this] {
        if (isVisible())
            m_model->prepareTimeline(m_source.frames());
    });
    connect(&source, &TimelineSource::audioChunksChanged, this, &TimelineView::refresh);
    refresh();
}

TimelineView::~TimelineView() {
    if (m_keyFilterInstalled)
        qApp->removeEventFilter(this);
}

QWidget* TimelineView::strip() const {
    return m_strip;
}

void TimelineView::dropStrip() {
    if (!m_strip)
        return;
    m_appliedSignals = m_strip->appliedSignals();
    delete m_strip;
    m_strip = nullptr;
}

QWidget* TimelineView::emptyState() const {
    return m_emptyState;
}

int TimelineView::searchGridColumnCount() const {
    // The grid on screen says how it is drawn (its scroll bar takes width from the window's).
    if (m_overlay->grid().isVisible())
        return m_overlay->grid().columnCount();
    // Before the window is laid out its width says nothing; the screen it will cover does.
    const std::optional<double> windowWidth = m_laidOut ? std::optional<double>(width()) : std::nullopt;
    QScreen* screen = m_screen ? m_screen.data() : QGuiApplication::primaryScreen();
    const std::optional<double> screenWidth = screen ? std::optional<double>(screen->geometry().width()) : std::nullopt;
    return timelineGridColumnCount(timelineGridReferenceWidth(windowWidth, screenWidth));
}

void TimelineView::refresh() {
    const bool preparing = m_model->isPreparingTimeline();
    const bool hasFrames = !m_model->sortedFrames().isEmpty();
    if (preparing)
        m_stripPending = true;
    if (preparing || !hasFrames)
        dropStrip();
    m_emptyState->setVisible(!preparing && !hasFrames);

    if (!preparing && hasFrames) {
        const TimelineStripInput input = m_model->stripInput(m_source.audioChunks());
        if (!m_strip || m_stripPending) {
            dropStrip();
            TimelineStripServices services;
            services.visuals = &m_caches.visuals;
            services.imageCache = &m_caches.images;
            services.payloadCache = m_caches.payloads.get();
            services.labelWidths = m_labelWidths;
            services.fullImageLoader = storedPictureLoader(m_source);
            // Requests the previous strip carried out stay carried out: a new strip opens on the
            // newest frame and only moves for what came after.
            auto* scroller = new TimelineHorizontalScroller(input, std::move(services), m_appliedSignals, this);
            scroller->setObjectName(QStringLiteral("timelineStrip"));
            m_strip = scroller;
            m_stripPending = false;
            m_strip->show();
        }
        m_strip->apply(input);
        m_appliedSignals = m_strip->appliedSignals();
        TimelineSearchOverlayState state;
        state.query = m_model->query();
        state.selectedAppID = m_model->selectedAppID();
        state.showsResults = m_model->showsSearchResults();
        state.results = m_model->filteredSearchResults();
        state.appFilters = m_model->currentAppFilters();
        state.keyboardFocusedResultID = m_model->keyboardFocusedResultID();
        state.isSearching = m_model->isTimelineSearching();
        state.refocusToken = m_model->refocusToken();
        state.searchError = m_model->searchError();
        state.notice = m_model->notice();
        m_overlay->apply(state);
        m_overlay->show();
    } else {
        m_overlay->hide();
    }
    layoutLayers();
}

void TimelineView::layoutLayers() {
    if (m_strip)
        m_strip->setGeometry(rect());
    m_emptyState->setGeometry(rect());
    m_overlay->setGeometry(m_overlay->geometryIn(rect()));
    m_overlay->raise();
}

// ---------------------------------------------------------------------------------------------
// Appearance and the window

void TimelineView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    adoptWindow();
    if (!m_keyFilterInstalled) {
        qApp->installEventFilter(this);
        m_keyFilterInstalled = true;
    }
    m_model->prepareTimeline(m_source.frames());
}

void TimelineView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_keyFilterInstalled) {
        qApp->removeEventFilter(this);
        m_keyFilterInstalled = false;
    }
    m_model->handleDisappear();
}

void TimelineView::adoptWindow() {
    QWindow* window = windowHandle();
    if (!window)
        return;
    m_windowReference.window = window;
    if (m_windowReference.configuredWindowID != window) {
        m_windowReference.configuredWindowID = window;
        styleWindow();
    }
    // Each showing opens on the screen under the pointer.
    m_screen = QGuiApplication::screenAt(QCursor::pos());
    fitWindowToScreen();
    scheduleWindowRefresh();
    consumePresentationRequest();
}

void TimelineView::styleWindow() {
    // The flags (frameless, no shadow) are set before the first showing, since changing them on a
    // shown window hides it; a new native window only needs to be told to cover its screen.
    if (QWindow* window = windowHandle())
        window->setFlags(window->flags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    qCDebug(AppLogger::appLifecycle, "Styled the timeline window");
}

void TimelineView::fitWindowToScreen() {
    QScreen* screen = m_screen ? m_screen.data() : nullptr;
    if (!screen && windowHandle())
        screen = windowHandle()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    m_screen = screen;
    if (windowHandle() && windowHandle()->screen() != screen)
        windowHandle()->setScreen(screen);
    // The whole screen, panels included, not just its free area.
    if (geometry() != screen->geometry())
        setGeometry(screen->geometry());
}

void TimelineView::scheduleWindowRefresh() {
    for (const int delay : kRefreshDelaysMs) {
        QTimer::singleShot(delay, this, [this, window = QPointer<QWindow>(windowHandle())] {
            if (!window || window != m_windowReference.window || !isVisible())
                return;
            fitWindowToScreen();
        });
    }
}

void TimelineView::requestPresentation() {
    m_presentationRequested = true;
    if (isVisible())
        consumePresentationRequest();
}

void TimelineView::consumePresentationRequest() {
    m_model->consumePresentationRequest(std::exchange(m_presentationRequested, false));
}

void TimelineView::focusSearchField() {
    if (m_overlay->isVisible())
        m_overlay->textField().focusTextField();
}

bool TimelineView::typeIntoSearchField(QWidget* receiver, const QKeyEvent& key) {
    // Type to search: whatever has the keyboard (the picture after a drag over its text, the
    // grid after a click), the text goes to the search field.
    TimelineSearchTextField& field = m_overlay->textField();
    if (receiver == &field || !field.isVisible() || !field.isEnabled())
        return false;
    field.focusTextField();
    QKeyEvent typed(key.type(), key.key(), key.modifiers(), key.nativeScanCode(), key.nativeVirtualKey(),
                    key.nativeModifiers(), key.text(), key.isAutoRepeat(), key.count());
    QCoreApplication::sendEvent(&field, &typed);
    return true;
}

void TimelineView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isVisible())
        m_laidOut = true;
    layoutLayers();
    if (isVisible())
        scheduleWindowRefresh();
}

void TimelineView::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (isVisible())
        scheduleWindowRefresh();
}

void TimelineView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        scheduleWindowRefresh();
        m_model->requestRefocus();
        QTimer::singleShot(kFieldFocusDelayMs, this, [this] { focusSearchField(); });
    }
}

void TimelineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

// ---------------------------------------------------------------------------------------------
// Keys

bool TimelineView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Keys typed into any other window of the program are none of the timeline's business.
    if (!widget || widget->window() != this || !isVisible())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Copy) && m_strip) {
        // The lines selected on the picture are copied wherever the keyboard is: a click that
        // brings the window forward hands the focus back to the search field. Text selected in a
        // field is that field's to copy.
        const auto* field = qobject_cast<const QLineEdit*>(widget);
        TimelineLiveTextOverlay& liveText = m_strip->coreView().previewView().liveTextOverlay();
        if (!liveText.selectedLines().isEmpty() && !(field && field->hasSelectedText())) {
            liveText.copySelection();
            return true;
        }
    }
    if (typesText(*key) && typeIntoSearchField(widget, *key))
        return true;
    switch (m_model->handleKey({key->key(), key->modifiers()}, searchGridColumnCount())) {
    case TimelineKeyOutcome::passed:
        return false;
    case TimelineKeyOutcome::handled:
        return true;
    case TimelineKeyOutcome::hideWindow:
        hide();
        return true;
    }
    return false;
}

} // namespace pastframe
