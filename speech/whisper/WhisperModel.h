#pragma once

#include "speech/whisper/WhisperHyperParameters.h"
#include "speech/whisper/WhisperTensor.h"
#include "speech/whisper/WhisperVocabulary.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace pastframe {

// A Whisper model read from a whisper.cpp ggml file: hyper-parameters, mel filters, vocabulary
// and weights. Immutable once loaded, so any number of sessions may share it across threads.
class WhisperModel {
public:
    // Reads and checks the whole file. Throws WhisperError; every size is checked against the
    // declared dimensions and the bytes left in the file before anything is allocated for it.
    static std::shared_ptr<const WhisperModel> load(const std::filesystem::path& path);

    const WhisperHyperParameters& hyperParameters() const { return m_hyperParameters; }
    const WhisperVocabulary& vocabulary() const { return *m_vocabulary; }
    // [nMels][201] row-major.
    const std::vector<float>& melFilters() const { return m_melFilters; }
    const WhisperWeights& weights() const { return m_weights; }
    // Bytes held by the weights, filters and vocabulary.
    int64_t memoryUsage() const { return m_memoryUsage; }

    WhisperModel(const WhisperModel&) = delete;
    WhisperModel& operator=(const WhisperModel&) = delete;

private:
    WhisperModel() = default;
    class Reader;

    // The stages of the file, in order.
    void readHeader(Reader& reader);
    void readMelFilters(Reader& reader);
    int64_t readVocabulary(Reader& reader); // returns the bytes the tokens take
    int64_t readTensors(Reader& reader);    // returns the bytes the weights take
    void arrangeDecoderWeights();

    WhisperHyperParameters m_hyperParameters;
    std::optional<WhisperVocabulary> m_vocabulary;
    std::vector<float> m_melFilters;
    WhisperWeights m_weights;
    int64_t m_memoryUsage = 0;
};

} // namespace pastframe
