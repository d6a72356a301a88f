#include "storage/EphemeralMemoryFrameStore.h"

#include "engine/NormalizeRecognizedText.h"
#include "storage/SearchTerms.h"

#include <QHash>
#include <algorithm>
#include <cmath>

namespace pastframe {

namespace {

template <typename Record> void sortNewestFirst(QList<Record>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.capturedAt > b.capturedAt; });
}

template <typename Record> QList<Record> firstN(const QList<Record>& records, int64_t limit) {
    if (limit <= 0)
        return {};
    return records.mid(0, static_cast<qsizetype>(std::min<int64_t>(limit, records.size())));
}

bool fieldContains(const std::optional<QString>& field, const QString& needle) {
    return field && field->contains(needle, Qt::CaseInsensitive);
}

bool contextContains(const CaptureContext& context, const QString& needle) {
    return fieldContains(context.appName, needle) || fieldContains(context.windowTitle, needle) ||
           fieldContains(context.browserURL, needle);
}

} // namespace

QList<MemoryFrame> EphemeralMemoryFrameStore::recentFrames(int64_t limit) {
    std::lock_guard lock(m_mutex);
    return firstN(m_frames, limit);
}

QList<MemoryFrame> EphemeralMemoryFrameStore::framesWithIDs(const QList<QUuid>& ids) {
    std::lock_guard lock(m_mutex);
    QHash<QUuid, qsizetype> index;
    for (qsizetype i = 0; i < m_frames.size(); ++i)
        index.insert(m_frames[i].id, i);
    QList<MemoryFrame> frames;
    for (const QUuid& id : ids)
        if (const auto found = index.constFind(id); found != index.constEnd())
            frames.append(m_frames[*found]);
    return frames;
}

QList<PersistedAudioChunk> EphemeralMemoryFrameStore::recentAudioChunks(int64_t limit) {
    std::lock_guard lock(m_mutex);
    QList<PersistedAudioChunk> sorted = m_audioChunks;
    sortNewestFirst(sorted);
    return firstN(sorted, limit);
}

MemoryFrame EphemeralMemoryFrameStore::persistFrame(const MemoryFrame& frame) {
    std::lock_guard lock(m_mutex);
    m_frames.removeIf([&](const MemoryFrame& stored) { return stored.id == frame.id; });
    // The list stays sorted, so the new frame goes before the first frame that is not newer:
    // the place a stable re-sort would give it, without sorting the whole history each time.
    const auto position = std::partition_point(m_frames.begin(), m_frames.end(), [&](const MemoryFrame& stored) {
        return stored.capturedAt > frame.capturedAt;
    });
    m_frames.insert(position, frame);
    return frame;
}

bool EphemeralMemoryFrameStore::setFrameBrowserURL(const QUuid& frameID, const QString& url) {
    std::lock_guard lock(m_mutex);
    const auto found =
        std::find_if(m_frames.begin(), m_frames.end(), [&](const MemoryFrame& frame) { return frame.id == frameID; });
    if (found == m_frames.end() || found->context.browserURL)
        return false;
    found->context.browserURL = url;
    return true;
}

QList<QUuid> EphemeralMemoryFrameStore::searchFrames(const QString& query, int64_t limit) {
    const QString needle = normalizeRecognizedText(query);
    std::lock_guard lock(m_mutex);
    QList<QUuid> ids;
    for (const MemoryFrame& frame : std::as_const(m_frames)) {
        if (static_cast<int64_t>(ids.size()) >= limit)
            break;
        const bool matches = needle.isEmpty() || frame.text.contains(needle, Qt::CaseInsensitive) ||
                             frame.displayName.contains(needle, Qt::CaseInsensitive) ||
                             contextContains(frame.context, needle);
        if (matches)
            ids.append(frame.id);
    }
    return ids;
}

QList<PersistedAudioChunk> EphemeralMemoryFrameStore::searchAudioChunks(const QString& query, int64_t limit) {
    QStringList terms;
    for (const QString& term : splitSearchTerms(query))
        terms.append(normalizeRecognizedText(term));
    if (terms.isEmpty())
        return {};
    std::lock_guard lock(m_mutex);
    QList<PersistedAudioChunk> matches;
    for (const PersistedAudioChunk& chunk : std::as_const(m_audioChunks)) {
        const bool all = std::all_of(terms.cbegin(), terms.cend(), [&](const QString& term) {
            return term.isEmpty() || chunk.transcript.contains(term, Qt::CaseInsensitive) ||
                   contextContains(chunk.context, term);
        });
        if (all)
            matches.append(chunk);
    }
    sortNewestFirst(matches);
    return firstN(matches, limit);
}

int64_t EphemeralMemoryFrameStore::markFramesDeleted(Date cutoff) {
    std::lock_guard lock(m_mutex);
    int64_t marked = 0;
    m_frames.removeIf([&](const MemoryFrame& frame) {
        if (frame.capturedAt >= cutoff)
            return false;
        m_tombstones.insert(frame.id);
        ++marked;
        return true;
    });
    return marked;
}

int64_t EphemeralMemoryFrameStore::purgeDeletedFrames() {
    std::lock_guard lock(m_mutex);
    const int64_t count = m_tombstones.size();
    m_tombstones.clear();
    return count;
}

void EphemeralMemoryFrameStore::deleteAllData() {
    std::lock_guard lock(m_mutex);
    m_frames.clear();
    m_audioChunks.clear();
    m_tombstones.clear();
}

void EphemeralMemoryFrameStore::shutdown() {}

StorageUsage EphemeralMemoryFrameStore::storageUsage() {
    std::lock_guard lock(m_mutex);
    StorageUsage usage;
    usage.frameCount = m_frames.size();
    return usage;
}

void EphemeralMemoryFrameStore::persistAudioChunk(const PersistedAudioChunk& chunk) {
    std::lock_guard lock(m_mutex);
    m_audioChunks.removeIf([&](const PersistedAudioChunk& stored) { return stored.id == chunk.id; });
    m_audioChunks.append(chunk);
}

std::optional<QUuid> EphemeralMemoryFrameStore::nearestFrameID(Date date, double withinSeconds) {
    std::lock_guard lock(m_mutex);
    const MemoryFrame* nearest = nullptr;
    double nearestDistance = 0;
    for (const MemoryFrame& frame : std::as_const(m_frames)) {
        const double distance = std::abs(std::chrono::duration<double>(frame.capturedAt - date).count());
        if (!nearest || distance < nearestDistance) {
            nearest = &frame;
            nearestDistance = distance;
        }
    }
    if (!nearest || nearestDistance > withinSeconds)
        return std::nullopt;
    return nearest->id;
}

int64_t EphemeralMemoryFrameStore::deleteAudioChunks(Date cutoff) {
    std::lock_guard lock(m_mutex);
    return m_audioChunks.removeIf([&](const PersistedAudioChunk& chunk) { return chunk.capturedAt < cutoff; });
}

} // namespace pastframe
