#pragma once

#include "timeline/TimelineSearching.h"

#include <QList>
#include <QString>
#include <vector>

namespace pastframe::testing {

// Records each search and holds its handler until the test answers it, so a test decides when
// (and in which order) the store's results arrive.
class FakeTimelineSearching final : public TimelineSearching {
public:
    struct FrameCall {
        QString query;
        qint64 limit = 0;
        FrameHandler handler;
    };
    struct AudioCall {
        QString query;
        qint64 limit = 0;
        AudioHandler handler;
    };

    void searchFrames(const QString& query, qint64 limit, FrameHandler handler) override {
        frameCalls.push_back({query, limit, std::move(handler)});
    }
    void searchAudioTranscripts(const QString& query, qint64 limit, AudioHandler handler) override {
        audioCalls.push_back({query, limit, std::move(handler)});
    }

    // Hits the timeline does not hold are looked up here; the handler waits for answerLoad().
    void loadFrames(const QList<QUuid>& ids, FramesHandler handler) override {
        loadCalls.push_back({ids, std::move(handler)});
    }
    // Answers the latest look-up with the stored frames among its ids.
    void answerLoad(std::optional<QString> error = {}) {
        QList<MemoryFrame> found;
        for (const QUuid& id : loadCalls.back().ids)
            for (const MemoryFrame& frame : stored)
                if (frame.id == id)
                    found << frame;
        loadCalls.back().handler(std::move(found), std::move(error));
    }

    // Answers the latest pair of searches.
    void answer(QList<QUuid> ids, QList<PersistedAudioChunk> chunks = {}, std::optional<QString> frameError = {},
                std::optional<QString> audioError = {}) {
        frameCalls.back().handler(std::move(ids), std::move(frameError));
        audioCalls.back().handler(std::move(chunks), std::move(audioError));
    }

    struct LoadCall {
        QList<QUuid> ids;
        FramesHandler handler;
    };

    std::vector<FrameCall> frameCalls;
    std::vector<AudioCall> audioCalls;
    std::vector<LoadCall> loadCalls;
    QList<MemoryFrame> stored; // what the store holds beyond the timeline's frames
};

} // namespace pastframe::testing
