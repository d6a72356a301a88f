#pragma once

#include "engine/MemoryFrame.h"
#include "engine/PersistedAudioChunk.h"
#include "engine/Scheduler.h"
#include "timeline/TimelineFramePreparation.h"
#include "timeline/TimelineSearching.h"
#include "timeline/model/TimelineSearchAppFilter.h"
#include "timeline/model/TimelineSearchResult.h"
#include "timeline/model/TimelineStripInput.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace pastframe {

// What the timeline window needs besides the engine's lists. Every member may be empty in
// tests; the window fills them with the shared caches.
struct TimelineViewDependencies {
    TimelineSearching* search = nullptr; // not owned
    Scheduler* scheduler = nullptr;      // not owned; the pause before a search
    TimelineFrameExclusions exclusions;
    // Loads the icons and colours of these applications off the GUI thread, then calls `done` on
    // the GUI thread. Empty: the preparation ends at once.
    std::function<void(const QSet<QString>& bundleIdentifiers, std::function<void()> done)> prepareVisuals;
    std::function<void(const QList<MemoryFrame>& frames)> prefetchImages;
    std::function<void(const QString& query)> setPayloadQuery;
    std::function<void(const QList<MemoryFrame>& frames, const QString& query)> precomputePayloads;
};

// A key press as the timeline's key handling sees it.
struct TimelineKeyPress {
    int key = 0; // Qt::Key
    Qt::KeyboardModifiers modifiers;
};

enum class TimelineKeyOutcome {
    passed,     // the key goes on to the focused control
    handled,    // swallowed
    hideWindow, // swallowed; the window hides and keeps its state
};

// The columns of the result grid at a width: (max(0, W - 68) + 18) / 378, at least 1.
int timelineGridColumnCount(double width);
// The width the key handling counts columns with: the window's once it is laid out, else the
// width of the screen it will cover, else 1230 (3 columns).
double timelineGridReferenceWidth(std::optional<double> laidOutWindowWidth, std::optional<double> screenWidth);

// Everything the timeline window holds apart from its widgets: the prepared frames, the search
// query and its results, the keyboard focus, the application filter and the one-shot requests for
// the strip. Every change ends in one changed() signal; the window redraws from the getters.
class TimelineViewModel final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kSearchLimit = 240;
    static constexpr int kSearchPauseMs = 250;
    static constexpr qsizetype kSearchPrefetchCount = 8;
    static constexpr qsizetype kPreparationPrefetchCount = 48;
    // A transcript without a frame of its own moves to the nearest frame only this close to it.
    static constexpr double kTranscriptFrameReachSeconds = 60;

    explicit TimelineViewModel(TimelineViewDependencies dependencies, QObject* parent = nullptr);
    ~TimelineViewModel() override;

    // Preparation: the engine's frames (newest first) become the frames the strip shows.
    void prepareTimeline(const QList<MemoryFrame>& frames);
    // The engine asked to show the timeline afresh: the strip goes to the newest frame.
    void consumePresentationRequest(bool wasRequested);
    void handleDisappear();

    // The search field's text changed.
    void setQuery(const QString& query);
    // A filter chip was chosen (absent: all results).
    void setSelectedAppID(const std::optional<QString>& appID);
    void selectSearchResult(const TimelineSearchResult& result);
    void submitSearch();
    void clearSearch();
    // The window became key: the results come back and the field takes the focus again.
    void requestRefocus();

    TimelineKeyOutcome handleKey(const TimelineKeyPress& press, int gridColumns);

    // The frame a transcript hit moves to: its own frame when the timeline holds it, else the
    // nearest frame within kTranscriptFrameReachSeconds of the chunk's middle (the earlier of two
    // equally near ones), else none.
    std::optional<QUuid> frameForTranscript(const PersistedAudioChunk& chunk) const;

    // Derived, computed on each call.
    QList<TimelineSearchResult> filteredSearchResults() const;
    QList<TimelineSearchAppFilter> currentAppFilters() const;
    std::optional<QString> highlightQuery() const;
    bool hasSearchState() const;
    bool isShowingSearchResults() const;
    TimelineStripInput stripInput(const QList<PersistedAudioChunk>& audioChunks) const;

    bool isPreparingTimeline() const { return m_isPreparing; }
    bool isTimelineSearching() const { return m_isSearching; }
    const QList<MemoryFrame>& sortedFrames() const { return m_sortedFrames; }
    const MemoryFrame* frame(const QUuid& id) const;
    const QString& query() const { return m_query; }
    const QList<MemoryFrame>& searchMatches() const { return m_matches; }
    const QList<PersistedAudioChunk>& audioSearchMatches() const { return m_audioMatches; }
    const std::optional<TimelineSeekRequest>& seekRequest() const { return m_seekRequest; }
    const std::optional<TimelineSeekRelativeRequest>& relativeSeekRequest() const { return m_relativeSeekRequest; }
    const std::optional<QUuid>& focusedTranscriptID() const { return m_focusedTranscriptID; }
    const std::optional<QString>& selectedAppID() const { return m_selectedAppID; }
    const std::optional<TimelineSearchResultID>& keyboardFocusedResultID() const { return m_keyboardFocusedID; }
    bool showsSearchResults() const { return m_showsResults; }
    qint64 presentationResetToken() const { return m_resetToken; }
    qint64 refocusToken() const { return m_refocusToken; }
    // Why the last search failed (either kind), shown in place of "No results found".
    const std::optional<QString>& searchError() const { return m_searchError; }
    // A short message for the user after a choice that could not be carried out.
    const std::optional<QString>& notice() const { return m_notice; }

signals:
    void changed();
    // The last search's results are in the state (for measuring how soon they show).
    void searchResultsApplied();

private:
    void finishPreparation(quint64 generation, const QList<MemoryFrame>& frames);
    void startSearch(const QString& query);
    void runSearch(quint64 generation, const QString& query);
    void resolveFrames(quint64 generation, const QList<QUuid>& ids, const QList<PersistedAudioChunk>& chunks,
                       const QString& query, const std::optional<QString>& error);
    // `storedFrames`: the hits that the strip does not hold, read from the store.
    void applySearchResults(const QList<QUuid>& ids, const QHash<QUuid, MemoryFrame>& storedFrames,
                            const QList<PersistedAudioChunk>& chunks, const QString& query,
                            const std::optional<QString>& error);
    void validateSelectedApp();
    void updateKeyboardFocusAfterSearch();
    void selectFirstSearchResult();
    TimelineKeyOutcome handleArrowKey(int key, int gridColumns);
    TimelineKeyOutcome moveKeyboardFocus(int key, int gridColumns);
    TimelineKeyOutcome stepTimeline(int key);
    void seekTo(const QUuid& frameID);

    TimelineViewDependencies m_deps;

    quint64 m_prepareGeneration = 0;
    quint64 m_searchGeneration = 0;
    ScheduledCallHandle m_searchPause;

    bool m_isPreparing = false;
    bool m_isSearching = false;
    QList<MemoryFrame> m_sortedFrames;
    QHash<QUuid, qsizetype> m_frameIndexByID;
    QString m_query;
    QList<MemoryFrame> m_matches;
    QList<PersistedAudioChunk> m_audioMatches;
    std::optional<TimelineSeekRequest> m_seekRequest;
    std::optional<TimelineSeekRelativeRequest> m_relativeSeekRequest;
    std::optional<QUuid> m_focusedTranscriptID;
    std::optional<QString> m_selectedAppID;
    std::optional<TimelineSearchResultID> m_keyboardFocusedID;
    bool m_showsResults = true;
    qint64 m_resetToken = 0;
    qint64 m_refocusToken = 0;
    std::optional<QString> m_searchError;
    std::optional<QString> m_notice;
};

} // namespace pastframe
