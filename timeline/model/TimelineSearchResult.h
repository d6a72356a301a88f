#pragma once

#include "engine/MemoryFrame.h"
#include "engine/PersistedAudioChunk.h"

#include <QHashFunctions>
#include <QUuid>
#include <variant>

namespace pastframe {

// The identity of one search hit: its kind and the id of the frame or chunk it carries. A frame
// and an audio chunk that happen to share a UUID are different results.
struct TimelineSearchResultID {
    enum class Kind : quintptr { frame = 0, audio = 1 };
    Kind kind = Kind::frame;
    QUuid uuid;

    static TimelineSearchResultID frame(const QUuid& id) { return {Kind::frame, id}; }
    static TimelineSearchResultID audio(const QUuid& id) { return {Kind::audio, id}; }

    friend bool operator==(const TimelineSearchResultID&, const TimelineSearchResultID&) = default;
    // The kind goes in first, so equal UUIDs of different kinds hash apart.
    friend size_t qHash(const TimelineSearchResultID& id, size_t seed = 0) {
        return qHashMulti(seed, quintptr(id.kind), id.uuid);
    }
};

// One search hit: a frame whose recognised text matched, or an audio chunk whose transcript or
// context matched. Results compare only through their ids.
class TimelineSearchResult {
public:
    static TimelineSearchResult frame(MemoryFrame frame) { return TimelineSearchResult(std::move(frame)); }
    static TimelineSearchResult audio(PersistedAudioChunk chunk) { return TimelineSearchResult(std::move(chunk)); }

    TimelineSearchResultID id() const {
        if (const auto* f = std::get_if<MemoryFrame>(&m_value))
            return TimelineSearchResultID::frame(f->id);
        return TimelineSearchResultID::audio(std::get<PersistedAudioChunk>(m_value).id);
    }

    // The carried record, or nothing when the result is of the other kind.
    const MemoryFrame* frame() const { return std::get_if<MemoryFrame>(&m_value); }
    const PersistedAudioChunk* audio() const { return std::get_if<PersistedAudioChunk>(&m_value); }

private:
    explicit TimelineSearchResult(std::variant<MemoryFrame, PersistedAudioChunk> value) : m_value(std::move(value)) {}

    std::variant<MemoryFrame, PersistedAudioChunk> m_value;
};

} // namespace pastframe
