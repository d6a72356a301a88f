#include "timeline/TimelineViewModel.h"

#include "engine/base/AppLogger.h"
#include "timeline/model/TimelineSearchDedupe.h"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace pastframe {

namespace {

constexpr double kGridSideInsets = 68;
constexpr double kGridSpacing = 18;
constexpr double kGridColumnWidth = 378;
constexpr double kDefaultGridWidth = 1230;

Date captureTime(const TimelineSearchResult& result) {
    if (const MemoryFrame* frame = result.frame())
        return frame->capturedAt;
    return result.audio()->capturedAt;
}

bool hasArrowModifiers(Qt::KeyboardModifiers modifiers) {
    // Keypad and group-switch flags say nothing about the user's intent here.
    return modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

bool isArrow(int key) {
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

} // namespace

int timelineGridColumnCount(double width) {
    const double available = std::max(0.0, width - kGridSideInsets);
    return std::max(1, int((available + kGridSpacing) / kGridColumnWidth));
}

double timelineGridReferenceWidth(std::optional<double> laidOutWindowWidth, std::optional<double> screenWidth) {
    if (laidOutWindowWidth && *laidOutWindowWidth > 0)
        return *laidOutWindowWidth;
    if (screenWidth && *screenWidth > 0)
        return *screenWidth;
    return kDefaultGridWidth;
}

TimelineViewModel::TimelineViewModel(TimelineViewDependencies dependencies, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)) {}

TimelineViewModel::~TimelineViewModel() = default;

// ---------------------------------------------------------------------------------------------
// Preparation

void TimelineViewModel::prepareTimeline(const QList<MemoryFrame>& frames) {
    const quint64 generation = ++m_prepareGeneration; // an older preparation finds itself stale
    QList<MemoryFrame> displayable = displayableFrames(frames, m_deps.exclusions);
    if (displayable.isEmpty()) {
        m_isPreparing = false;
        m_sortedFrames.clear();
        m_frameIndexByID.clear();
        emit changed();
        return;
    }
    m_isPreparing = true;
    emit changed();
    if (!m_deps.prepareVisuals) {
        finishPreparation(generation, displayable);
        return;
    }
    const QSet<QString> identifiers = bundleIdentifiers(displayable);
    m_deps.prepareVisuals(identifiers,
                          [self = QPointer<TimelineViewModel>(this), generation, displayable = std::move(displayable)] {
                              if (self)
                                  self->finishPreparation(generation, displayable);
                          });
}

void TimelineViewModel::finishPreparation(quint64 generation, const QList<MemoryFrame>& frames) {
    if (generation != m_prepareGeneration)
        return;
    m_sortedFrames = frames;
    m_frameIndexByID.clear();
    m_frameIndexByID.reserve(frames.size());
    // Backwards, so that the first occurrence of a repeated id is the one kept.
    for (qsizetype i = frames.size() - 1; i >= 0; --i)
        m_frameIndexByID.insert(frames[i].id, i);
    m_isPreparing = false;
    if (m_deps.prefetchImages)
        m_deps.prefetchImages(m_sortedFrames.mid(std::max<qsizetype>(0, frames.size() - kPreparationPrefetchCount)));
    if (!m_query.trimmed().isEmpty())
        startSearch(m_query);
    emit changed();
}

void TimelineViewModel::consumePresentationRequest(bool wasRequested) {
    if (!wasRequested)
        return;
    ++m_resetToken;
    emit changed();
}

void TimelineViewModel::handleDisappear() {
    ++m_prepareGeneration;
    ++m_searchGeneration;
    m_searchPause.reset();
}

const MemoryFrame* TimelineViewModel::frame(const QUuid& id) const {
    const auto found = m_frameIndexByID.constFind(id);
    return found == m_frameIndexByID.cend() ? nullptr : &m_sortedFrames[*found];
}

// ---------------------------------------------------------------------------------------------
// Search

void TimelineViewModel::setQuery(const QString& query) {
    if (query == m_query)
        return;
    m_query = query;
    m_showsResults = true;
    m_keyboardFocusedID.reset();
    m_notice.reset();
    startSearch(query);
    emit changed();
}

void TimelineViewModel::setSelectedAppID(const std::optional<QString>& appID) {
    if (appID == m_selectedAppID)
        return;
    m_selectedAppID = appID;
    m_showsResults = true;
    updateKeyboardFocusAfterSearch();
    emit changed();
}

void TimelineViewModel::startSearch(const QString& query) {
    m_searchPause.reset();
    const quint64 generation = ++m_searchGeneration;
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) {
        m_isSearching = false;
        m_matches.clear();
        m_audioMatches.clear();
        m_selectedAppID.reset();
        m_searchError.reset();
        return;
    }
    if (m_deps.setPayloadQuery)
        m_deps.setPayloadQuery(trimmed);
    if (!m_deps.scheduler) {
        runSearch(generation, trimmed);
        return;
    }
    m_searchPause = m_deps.scheduler->schedule(std::chrono::milliseconds(kSearchPauseMs),
                                               [this, generation, trimmed] { runSearch(generation, trimmed); });
}

void TimelineViewModel::runSearch(quint64 generation, const QString& query) {
    if (generation != m_searchGeneration)
        return;
    m_isSearching = true;
    emit changed();
    if (!m_deps.search) {
        applySearchResults({}, {}, {}, query, QStringLiteral("Search is not available"));
        return;
    }
    struct Pending {
        std::optional<QList<QUuid>> ids;
        std::optional<QList<PersistedAudioChunk>> chunks;
        std::optional<QString> error;
    };
    auto pending = std::make_shared<Pending>();
    const QPointer<TimelineViewModel> self(this);
    auto finishIfComplete = [self, generation, pending, query] {
        if (!pending->ids || !pending->chunks)
            return;
        // A result of a search that a newer query (or a cleared field) replaced is dropped.
        if (!self || generation != self->m_searchGeneration)
            return;
        self->resolveFrames(generation, *pending->ids, *pending->chunks, query, pending->error);
    };
    m_deps.search->searchFrames(query, kSearchLimit,
                                [pending, finishIfComplete](QList<QUuid> ids, std::optional<QString> error) {
                                    pending->ids = std::move(ids);
                                    if (error && !pending->error)
                                        pending->error = std::move(error);
                                    finishIfComplete();
                                });
    m_deps.search->searchAudioTranscripts(
        query, kSearchLimit,
        [pending, finishIfComplete](QList<PersistedAudioChunk> chunks, std::optional<QString> error) {
            pending->chunks = std::move(chunks);
            if (error && !pending->error)
                pending->error = std::move(error);
            finishIfComplete();
        });
}

void TimelineViewModel::resolveFrames(quint64 generation, const QList<QUuid>& ids,
                                      const QList<PersistedAudioChunk>& chunks, const QString& query,
                                      const std::optional<QString>& error) {
    // The strip holds the recent history only; hits older than that are read from the store, so
    // that a search finds every frame the word was seen on, not only the recent ones.
    QList<QUuid> missing;
    for (const QUuid& id : ids)
        if (!frame(id))
            missing.append(id);
    if (missing.isEmpty() || !m_deps.search) {
        applySearchResults(ids, {}, chunks, query, error);
        return;
    }
    m_deps.search->loadFrames(missing, [self = QPointer<TimelineViewModel>(this), generation, ids, chunks, query,
                                        error](QList<MemoryFrame> loaded, std::optional<QString> loadError) {
        if (!self || generation != self->m_searchGeneration)
            return;
        // The same frames stay out as from the strip: the program's own and the screen locker.
        QHash<QUuid, MemoryFrame> stored;
        for (MemoryFrame& frame : displayableFrames(loaded, self->m_deps.exclusions))
            stored.insert(frame.id, std::move(frame));
        self->applySearchResults(ids, stored, chunks, query, error ? error : loadError);
    });
}

void TimelineViewModel::applySearchResults(const QList<QUuid>& ids, const QHash<QUuid, MemoryFrame>& storedFrames,
                                           const QList<PersistedAudioChunk>& chunks, const QString& query,
                                           const std::optional<QString>& error) {
    // The grid keys its tiles by result id, so an id the store names twice must reach it once.
    QList<MemoryFrame> mapped;
    QSet<QUuid> seenFrames;
    for (const QUuid& id : ids) {
        const MemoryFrame* found = frame(id);
        if (!found) {
            const auto stored = storedFrames.constFind(id);
            found = stored == storedFrames.constEnd() ? nullptr : &*stored;
        }
        if (!found || seenFrames.contains(id))
            continue;
        seenFrames.insert(id);
        mapped.append(*found);
    }
    const QList<MemoryFrame> deduped = dedupeSearchMatches(mapped);
    if (m_deps.precomputePayloads && !deduped.isEmpty() && !query.isEmpty())
        m_deps.precomputePayloads(deduped, query);
    if (m_deps.prefetchImages && !deduped.isEmpty())
        m_deps.prefetchImages(deduped.mid(0, kSearchPrefetchCount));
    m_matches = deduped;
    m_audioMatches.clear();
    QSet<QUuid> seenChunks;
    for (const PersistedAudioChunk& chunk : chunks) {
        if (seenChunks.contains(chunk.id))
            continue;
        seenChunks.insert(chunk.id);
        m_audioMatches.append(chunk);
    }
    m_searchError = error;
    if (error)
        qCWarning(AppLogger::appLifecycle, "Timeline search failed: %s", qUtf8Printable(*error));
    validateSelectedApp();
    updateKeyboardFocusAfterSearch();
    m_isSearching = false;
    emit changed();
    emit searchResultsApplied();
}

void TimelineViewModel::validateSelectedApp() {
    if (!m_selectedAppID)
        return;
    for (const TimelineSearchAppFilter& filter : currentAppFilters())
        if (filter.id == *m_selectedAppID)
            return;
    m_selectedAppID.reset();
    m_showsResults = true;
    updateKeyboardFocusAfterSearch();
}

void TimelineViewModel::updateKeyboardFocusAfterSearch() {
    if (!m_keyboardFocusedID)
        return;
    for (const TimelineSearchResult& result : filteredSearchResults())
        if (result.id() == *m_keyboardFocusedID)
            return;
    m_keyboardFocusedID.reset();
}

void TimelineViewModel::seekTo(const QUuid& frameID) {
    m_seekRequest = TimelineSeekRequest{QUuid::createUuid(), frameID};
    m_showsResults = false;
    m_keyboardFocusedID.reset();
    m_notice.reset();
}

void TimelineViewModel::selectSearchResult(const TimelineSearchResult& result) {
    if (const MemoryFrame* hit = result.frame()) {
        if (!frame(hit->id)) {
            // A hit read from the store, older than the frames the strip holds.
            m_notice = tr("This moment is older than the timeline holds in memory, so it cannot be opened here.");
            emit changed();
            return;
        }
        m_focusedTranscriptID.reset();
        seekTo(hit->id);
        qCDebug(AppLogger::appLifecycle, "Timeline search result selected frame %s",
                qUtf8Printable(hit->id.toString(QUuid::WithoutBraces)));
        emit changed();
        return;
    }
    const PersistedAudioChunk& chunk = *result.audio();
    const std::optional<QUuid> target = frameForTranscript(chunk);
    const QString chunkID = chunk.id.toString(QUuid::WithoutBraces);
    if (!target) {
        qCWarning(AppLogger::appLifecycle, "Timeline search transcript %s has no frame to seek",
                  qUtf8Printable(chunkID));
        m_notice = tr("No screen was recorded near this transcript.");
        emit changed();
        return;
    }
    m_focusedTranscriptID = chunk.id;
    seekTo(*target);
    qCDebug(AppLogger::appLifecycle, "Timeline search result selected transcript %s", qUtf8Printable(chunkID));
    emit changed();
}

std::optional<QUuid> TimelineViewModel::frameForTranscript(const PersistedAudioChunk& chunk) const {
    if (chunk.frameID && frame(*chunk.frameID))
        return *chunk.frameID;
    if (m_sortedFrames.isEmpty())
        return std::nullopt;
    const Date middle = chunk.capturedAt + std::chrono::duration_cast<Date::duration>(
                                               std::chrono::duration<double>(std::max(0.0, chunk.duration) / 2));
    const MemoryFrame* best = nullptr;
    Date::duration bestDistance{};
    for (const MemoryFrame& candidate : m_sortedFrames) {
        const Date::duration distance =
            candidate.capturedAt > middle ? candidate.capturedAt - middle : middle - candidate.capturedAt;
        if (!best || distance < bestDistance) {
            best = &candidate;
            bestDistance = distance;
        }
    }
    const auto reach =
        std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(kTranscriptFrameReachSeconds));
    if (bestDistance > reach)
        return std::nullopt;
    return best->id;
}

void TimelineViewModel::submitSearch() {
    if (m_keyboardFocusedID) {
        for (const TimelineSearchResult& result : filteredSearchResults()) {
            if (result.id() == *m_keyboardFocusedID) {
                selectSearchResult(result);
                return;
            }
        }
    }
    selectFirstSearchResult();
}

void TimelineViewModel::selectFirstSearchResult() {
    const QList<TimelineSearchResult> results = filteredSearchResults();
    if (!results.isEmpty())
        selectSearchResult(results.first());
}

void TimelineViewModel::clearSearch() {
    m_query.clear();
    m_matches.clear();
    m_audioMatches.clear();
    m_selectedAppID.reset();
    m_keyboardFocusedID.reset();
    m_focusedTranscriptID.reset();
    m_showsResults = true;
    m_notice.reset();
    startSearch(m_query);
    emit changed();
}

void TimelineViewModel::requestRefocus() {
    ++m_refocusToken;
    m_showsResults = true;
    emit changed();
}

// ---------------------------------------------------------------------------------------------
// Derived values

QList<TimelineSearchResult> TimelineViewModel::filteredSearchResults() const {
    QList<TimelineSearchResult> results;
    results.reserve(m_matches.size() + m_audioMatches.size());
    for (const MemoryFrame& match : m_matches)
        if (!m_selectedAppID || timelineApplicationKey(match) == *m_selectedAppID)
            results.append(TimelineSearchResult::frame(match));
    for (const PersistedAudioChunk& chunk : m_audioMatches)
        if (!m_selectedAppID || timelineApplicationKey(chunk) == *m_selectedAppID)
            results.append(TimelineSearchResult::audio(chunk));
    std::stable_sort(results.begin(), results.end(), [](const TimelineSearchResult& a, const TimelineSearchResult& b) {
        return captureTime(a) > captureTime(b);
    });
    return results;
}

QList<TimelineSearchAppFilter> TimelineViewModel::currentAppFilters() const {
    return appFilters(m_matches, m_audioMatches);
}

std::optional<QString> TimelineViewModel::highlightQuery() const {
    const QString trimmed = m_query.trimmed();
    if (trimmed.isEmpty() || m_showsResults)
        return std::nullopt;
    return trimmed;
}

bool TimelineViewModel::hasSearchState() const {
    return !m_query.isEmpty() || !m_matches.isEmpty() || !m_audioMatches.isEmpty() || m_isSearching;
}

bool TimelineViewModel::isShowingSearchResults() const {
    return !m_query.trimmed().isEmpty() && m_showsResults;
}

TimelineStripInput TimelineViewModel::stripInput(const QList<PersistedAudioChunk>& audioChunks) const {
    TimelineStripInput input;
    input.frames = m_sortedFrames;
    input.audioChunks = audioChunks;
    input.resetToken = m_resetToken;
    input.seekRequest = m_seekRequest;
    input.relativeSeekRequest = m_relativeSeekRequest;
    input.focusedTranscriptID = m_focusedTranscriptID;
    input.highlightQuery = highlightQuery();
    return input;
}

// ---------------------------------------------------------------------------------------------
// Keys

TimelineKeyOutcome TimelineViewModel::handleKey(const TimelineKeyPress& press, int gridColumns) {
    if (press.key == Qt::Key_Escape) {
        if (m_keyboardFocusedID) {
            m_keyboardFocusedID.reset();
            emit changed();
            return TimelineKeyOutcome::handled;
        }
        if (hasSearchState()) {
            clearSearch();
            return TimelineKeyOutcome::handled;
        }
        return TimelineKeyOutcome::hideWindow;
    }
    if (isArrow(press.key) && !hasArrowModifiers(press.modifiers))
        return handleArrowKey(press.key, gridColumns);
    return TimelineKeyOutcome::passed;
}

TimelineKeyOutcome TimelineViewModel::handleArrowKey(int key, int gridColumns) {
    return isShowingSearchResults() ? moveKeyboardFocus(key, gridColumns) : stepTimeline(key);
}

TimelineKeyOutcome TimelineViewModel::moveKeyboardFocus(int key, int gridColumns) {
    const QList<TimelineSearchResult> results = filteredSearchResults();
    if (results.isEmpty())
        return TimelineKeyOutcome::passed;
    qsizetype index = -1;
    if (m_keyboardFocusedID)
        for (qsizetype i = 0; i < results.size() && index < 0; ++i)
            if (results[i].id() == *m_keyboardFocusedID)
                index = i;
    if (index < 0) {
        if (key != Qt::Key_Down)
            return TimelineKeyOutcome::passed; // left and right move the caret in the field
        m_keyboardFocusedID = results.first().id();
        emit changed();
        return TimelineKeyOutcome::handled;
    }
    const qsizetype columns = std::max(1, gridColumns);
    qsizetype target = index;
    switch (key) {
    case Qt::Key_Left:
        target = index - 1;
        break;
    case Qt::Key_Right:
        target = index + 1;
        break;
    case Qt::Key_Down:
        target = index + columns;
        break;
    case Qt::Key_Up:
        if (index < columns) {
            m_keyboardFocusedID.reset(); // the focus leaves the grid for the field
            emit changed();
            return TimelineKeyOutcome::handled;
        }
        target = index - columns;
        break;
    default:
        return TimelineKeyOutcome::passed;
    }
    target = std::clamp<qsizetype>(target, 0, results.size() - 1);
    if (results[target].id() != *m_keyboardFocusedID) {
        m_keyboardFocusedID = results[target].id();
        emit changed();
    }
    return TimelineKeyOutcome::handled;
}

TimelineKeyOutcome TimelineViewModel::stepTimeline(int key) {
    if (m_isPreparing || m_sortedFrames.size() < 2 || !m_query.trimmed().isEmpty())
        return TimelineKeyOutcome::passed;
    if (key != Qt::Key_Left && key != Qt::Key_Right)
        return TimelineKeyOutcome::passed;
    m_relativeSeekRequest = TimelineSeekRelativeRequest{QUuid::createUuid(), key == Qt::Key_Right ? 1 : -1};
    emit changed();
    return TimelineKeyOutcome::handled;
}

} // namespace pastframe
