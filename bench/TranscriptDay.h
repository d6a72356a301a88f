#pragma once

// A day of transcribed speech from both audio sources, as the recorder stores it: back-to-back
// chunks of 10 s per source (8,640 a day each), every chunk with the 15-35 words a speaker says
// in 10 s. The words follow Zipf's law over the 6,000 most frequent words of SearchCorpus (a
// day's conversation uses a few thousand word forms), and sentences end with a full stop now and
// then, the next one starting with a capital, as Whisper writes them.

#include "bench/SearchCorpus.h"
#include "engine/PersistedAudioChunk.h"
#include "engine/base/Date.h"

#include <QList>
#include <QUuid>
#include <random>

namespace pastframe::bench {

inline QList<PersistedAudioChunk> transcriptDay(Date start, int chunksPerSource = 8'500) {
    static const SearchCorpus corpus;
    std::mt19937_64 random(17'000);
    QList<PersistedAudioChunk> chunks;
    chunks.reserve(2 * chunksPerSource);
    for (AudioSource source : {AudioSource::microphone, AudioSource::system}) {
        bool sentenceStart = true;
        for (int i = 0; i < chunksPerSource; ++i) {
            PersistedAudioChunk chunk;
            chunk.id = QUuid::createUuid();
            // The system source starts a few seconds later, as two recorders do.
            chunk.capturedAt = addingSeconds(start, i * 10.0 + (source == AudioSource::system ? 3.0 : 0.0));
            chunk.duration = 10;
            chunk.source = source;
            const int count = 15 + int(random() % 21);
            QString text;
            for (int w = 0; w < count; ++w) {
                int rank = 0;
                do
                    rank = corpus.drawRank(random);
                while (rank >= 6'000);
                QString word = corpus.word(rank);
                if (sentenceStart)
                    word[0] = word[0].toUpper();
                sentenceStart = random() % 12 == 0;
                if (!text.isEmpty())
                    text += QLatin1Char(' ');
                text += word;
                if (sentenceStart)
                    text += QLatin1Char('.');
                else if (random() % 15 == 0)
                    text += QLatin1Char(',');
            }
            chunk.transcript = text;
            chunks.append(chunk);
        }
    }
    return chunks;
}

} // namespace pastframe::bench
