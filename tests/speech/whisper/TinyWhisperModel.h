#pragma once

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

namespace pastframe::test {

// Writes small, valid whisper.cpp model files with deterministic pseudo-random weights, and
// remembers where each part starts so tests can damage them precisely.
struct TinyWhisperModel {
    struct Spec {
        int32_t nVocab = 51864;
        int32_t nAudioCtx = 1500;
        int32_t nState = 8;
        int32_t nHead = 2;
        int32_t nAudioLayer = 1;
        int32_t nTextCtx = 448;
        int32_t nTextLayer = 1;
        int32_t nMels = 80;
        int32_t ftype = 1;
        int32_t nTokens = 300;
    };

    static TinyWhisperModel write(const Spec& spec);
    static TinyWhisperModel write() { return write(Spec{}); }

    QByteArray bytes;
    int64_t melOffset = 0;        // the n_mel field of the filter block
    int64_t vocabularyOffset = 0; // the n_tokens field
    struct Record {
        std::string name;
        int64_t offset;     // start of the record header
        int64_t dataOffset; // start of the values
        int32_t dims;
    };
    std::vector<Record> records;

    const Record& record(const std::string& name) const;
    void putI32(int64_t offset, int32_t value);
};

} // namespace pastframe::test
