#include "speech/whisper/WhisperModel.h"

#include "speech/whisper/WhisperError.h"
#include "speech/whisper/WhisperKernels.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace pastframe {

static_assert(std::endian::native == std::endian::little, "the ggml format is little-endian");

namespace {

constexpr uint32_t kMagic = 0x67676d6c; // "lmgg" on disk
constexpr int32_t kFftBins = 201;
constexpr int32_t kMaxTokenBytes = 1024;
constexpr int32_t kMaxTensorNameBytes = 256;

using Code = WhisperError::Code;

QString ggmlTypeName(int32_t type) {
    switch (type) {
    case 0:
        return QStringLiteral("f32");
    case 1:
        return QStringLiteral("f16");
    case 2:
        return QStringLiteral("q4_0");
    case 3:
        return QStringLiteral("q4_1");
    case 6:
        return QStringLiteral("q5_0");
    case 7:
        return QStringLiteral("q5_1");
    case 8:
        return QStringLiteral("q8_0");
    case 9:
        return QStringLiteral("q8_1");
    case 10:
        return QStringLiteral("q2_K");
    case 11:
        return QStringLiteral("q3_K");
    case 12:
        return QStringLiteral("q4_K");
    case 13:
        return QStringLiteral("q5_K");
    case 14:
        return QStringLiteral("q6_K");
    case 15:
        return QStringLiteral("q8_K");
    case 30:
        return QStringLiteral("bf16");
    default:
        return QStringLiteral("type %1").arg(type);
    }
}

// The header's ftype uses its own numbering.
QString fileTypeName(int32_t ftype) {
    switch (ftype) {
    case 2:
        return QStringLiteral("q4_0");
    case 3:
        return QStringLiteral("q4_1");
    case 7:
        return QStringLiteral("q8_0");
    case 8:
        return QStringLiteral("q5_0");
    case 9:
        return QStringLiteral("q5_1");
    case 10:
        return QStringLiteral("q2_K");
    case 11:
        return QStringLiteral("q3_K");
    case 12:
        return QStringLiteral("q4_K");
    case 13:
        return QStringLiteral("q5_K");
    case 14:
        return QStringLiteral("q6_K");
    case 24:
        return QStringLiteral("bf16");
    default:
        return QStringLiteral("file type %1").arg(ftype);
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

enum class TensorKind { f32Only, matrix };

struct Expected {
    WhisperTensor* tensor;
    std::array<int64_t, 3> ne;
    TensorKind kind;
    bool seen = false;
};

// The tensors every model must have, with their exact shapes.
std::map<std::string, Expected> expectedTensors(const WhisperHyperParameters& hp, WhisperWeights& w) {
    const int64_t s = hp.nAudioState;
    const int64_t mels = hp.nMels;
    std::map<std::string, Expected> expected;
    auto expect = [&](const std::string& name, WhisperTensor& tensor, std::array<int64_t, 3> ne, TensorKind kind) {
        expected.emplace(name, Expected{&tensor, ne, kind});
    };
    auto expectAttention = [&](const std::string& prefix, WhisperAttentionWeights& a) {
        expect(prefix + "_ln.weight", a.lnWeight, {s, 1, 1}, TensorKind::f32Only);
        expect(prefix + "_ln.bias", a.lnBias, {s, 1, 1}, TensorKind::f32Only);
        expect(prefix + ".query.weight", a.queryWeight, {s, s, 1}, TensorKind::matrix);
        expect(prefix + ".query.bias", a.queryBias, {s, 1, 1}, TensorKind::f32Only);
        expect(prefix + ".key.weight", a.keyWeight, {s, s, 1}, TensorKind::matrix);
        expect(prefix + ".value.weight", a.valueWeight, {s, s, 1}, TensorKind::matrix);
        expect(prefix + ".value.bias", a.valueBias, {s, 1, 1}, TensorKind::f32Only);
        expect(prefix + ".out.weight", a.outWeight, {s, s, 1}, TensorKind::matrix);
        expect(prefix + ".out.bias", a.outBias, {s, 1, 1}, TensorKind::f32Only);
    };
    auto expectLayer = [&](const std::string& prefix, WhisperLayerWeights& layer, bool cross) {
        expectAttention(prefix + ".attn", layer.attention);
        if (cross)
            expectAttention(prefix + ".cross_attn", layer.crossAttention);
        expect(prefix + ".mlp_ln.weight", layer.mlpLnWeight, {s, 1, 1}, TensorKind::f32Only);
        expect(prefix + ".mlp_ln.bias", layer.mlpLnBias, {s, 1, 1}, TensorKind::f32Only);
        expect(prefix + ".mlp.0.weight", layer.mlp0Weight, {s, 4 * s, 1}, TensorKind::matrix);
        expect(prefix + ".mlp.0.bias", layer.mlp0Bias, {4 * s, 1, 1}, TensorKind::f32Only);
        expect(prefix + ".mlp.2.weight", layer.mlp2Weight, {4 * s, s, 1}, TensorKind::matrix);
        expect(prefix + ".mlp.2.bias", layer.mlp2Bias, {s, 1, 1}, TensorKind::f32Only);
    };
    expect("encoder.positional_embedding", w.encoderPositionalEmbedding, {s, hp.nAudioCtx, 1}, TensorKind::f32Only);
    expect("encoder.conv1.weight", w.conv1Weight, {3, mels, s}, TensorKind::matrix);
    expect("encoder.conv1.bias", w.conv1Bias, {1, s, 1}, TensorKind::f32Only);
    expect("encoder.conv2.weight", w.conv2Weight, {3, s, s}, TensorKind::matrix);
    expect("encoder.conv2.bias", w.conv2Bias, {1, s, 1}, TensorKind::f32Only);
    w.encoderLayers.resize(static_cast<size_t>(hp.nAudioLayer));
    for (int i = 0; i < hp.nAudioLayer; ++i)
        expectLayer("encoder.blocks." + std::to_string(i), w.encoderLayers[size_t(i)], false);
    expect("encoder.ln_post.weight", w.encoderLnWeight, {s, 1, 1}, TensorKind::f32Only);
    expect("encoder.ln_post.bias", w.encoderLnBias, {s, 1, 1}, TensorKind::f32Only);
    expect("decoder.positional_embedding", w.decoderPositionalEmbedding, {s, hp.nTextCtx, 1}, TensorKind::f32Only);
    expect("decoder.token_embedding.weight", w.tokenEmbedding, {s, hp.nVocab, 1}, TensorKind::matrix);
    w.decoderLayers.resize(static_cast<size_t>(hp.nTextLayer));
    for (int i = 0; i < hp.nTextLayer; ++i)
        expectLayer("decoder.blocks." + std::to_string(i), w.decoderLayers[size_t(i)], true);
    expect("decoder.ln.weight", w.decoderLnWeight, {s, 1, 1}, TensorKind::f32Only);
    expect("decoder.ln.bias", w.decoderLnBias, {s, 1, 1}, TensorKind::f32Only);
    return expected;
}

} // namespace

class WhisperModel::Reader {
public:
    explicit Reader(const std::filesystem::path& path) {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        if (error)
            throw WhisperError(Code::fileUnreadable, QString::fromStdString(error.message()));
        m_size = static_cast<int64_t>(size);
        m_file.reset(std::fopen(path.c_str(), "rb"));
        if (!m_file)
            throw WhisperError(Code::fileUnreadable, QString::fromLocal8Bit(std::strerror(errno)));
    }

    int64_t remaining() const { return m_size - m_offset; }
    int64_t offset() const { return m_offset; }

    void read(void* data, int64_t bytes) {
        if (bytes > remaining())
            throw WhisperError(Code::truncatedFile, QStringLiteral("at byte %1").arg(m_offset));
        if (bytes > 0 && std::fread(data, 1, static_cast<size_t>(bytes), m_file.get()) != static_cast<size_t>(bytes))
            throw WhisperError(Code::fileUnreadable, QStringLiteral("at byte %1").arg(m_offset));
        m_offset += bytes;
    }

    int32_t readI32() {
        int32_t value = 0;
        read(&value, sizeof value);
        return value;
    }

    template <typename Vector> void readArray(Vector& out, int64_t count) {
        using T = typename Vector::value_type;
        if (count < 0 || count > remaining() / static_cast<int64_t>(sizeof(T)))
            throw WhisperError(Code::truncatedFile, QStringLiteral("at byte %1").arg(m_offset));
        out.resize(static_cast<size_t>(count));
        read(out.data(), count * static_cast<int64_t>(sizeof(T)));
    }

private:
    std::unique_ptr<std::FILE, FileCloser> m_file;
    int64_t m_size = 0;
    int64_t m_offset = 0;
};

std::shared_ptr<const WhisperModel> WhisperModel::load(const std::filesystem::path& path) {
    Reader reader(path);
    std::shared_ptr<WhisperModel> model(new WhisperModel());
    model->readHeader(reader);
    model->readMelFilters(reader);
    const int64_t vocabularyBytes = model->readVocabulary(reader);
    const int64_t weightBytes = model->readTensors(reader);
    model->arrangeDecoderWeights();
    model->m_memoryUsage = weightBytes + vocabularyBytes + int64_t(model->m_melFilters.size()) * 4;
    return model;
}

void WhisperModel::readHeader(Reader& reader) {
    uint32_t magic = 0;
    if (reader.remaining() < 4)
        throw WhisperError(Code::notAWhisperModel);
    reader.read(&magic, sizeof magic);
    if (magic != kMagic)
        throw WhisperError(Code::notAWhisperModel);

    auto& hp = m_hyperParameters;
    hp.nVocab = reader.readI32();
    hp.nAudioCtx = reader.readI32();
    hp.nAudioState = reader.readI32();
    hp.nAudioHead = reader.readI32();
    hp.nAudioLayer = reader.readI32();
    hp.nTextCtx = reader.readI32();
    hp.nTextState = reader.readI32();
    hp.nTextHead = reader.readI32();
    hp.nTextLayer = reader.readI32();
    hp.nMels = reader.readI32();
    const int32_t rawFtype = reader.readI32();

    auto within = [](int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; };
    // Every released model fits these bounds with room to spare; they keep a hostile header from
    // asking for absurd buffers (the special token ids are fixed, hence the narrow vocabulary range).
    const bool valid = within(hp.nVocab, 51864, 51866) && within(hp.nAudioCtx, 1, 1500) &&
                       within(hp.nTextCtx, 8, 448) && within(hp.nAudioState, 1, 4096) &&
                       hp.nTextState == hp.nAudioState && within(hp.nAudioHead, 1, 256) &&
                       within(hp.nTextHead, 1, 256) && hp.nAudioState % hp.nAudioHead == 0 &&
                       hp.nTextState % hp.nTextHead == 0 && within(hp.nAudioLayer, 1, 128) &&
                       within(hp.nTextLayer, 1, 128) && (hp.nMels == 80 || hp.nMels == 128) && rawFtype >= 0;
    if (!valid)
        throw WhisperError(Code::invalidHyperParameters);
    hp.ftype = rawFtype % 1000;
    if (hp.ftype != 0 && hp.ftype != 1)
        throw WhisperError(Code::unsupportedTensorType, fileTypeName(hp.ftype));
}

void WhisperModel::readMelFilters(Reader& reader) {
    const auto& hp = m_hyperParameters;
    const int32_t nMel = reader.readI32();
    const int32_t nFft = reader.readI32();
    if (nMel != hp.nMels || nFft != kFftBins)
        throw WhisperError(Code::invalidHyperParameters,
                           QStringLiteral("mel filter block %1 x %2").arg(nMel).arg(nFft));
    reader.readArray(m_melFilters, int64_t(nMel) * nFft);
}

int64_t WhisperModel::readVocabulary(Reader& reader) {
    const auto& hp = m_hyperParameters;
    const int32_t nTokens = reader.readI32();
    if (nTokens < 0 || nTokens > hp.nVocab)
        throw WhisperError(Code::invalidHyperParameters, QStringLiteral("%1 vocabulary entries").arg(nTokens));
    std::vector<std::string> tokens;
    tokens.reserve(static_cast<size_t>(std::min<int64_t>(nTokens, reader.remaining() / 4)));
    int64_t vocabularyBytes = 0;
    for (int32_t i = 0; i < nTokens; ++i) {
        uint32_t length = 0;
        reader.read(&length, sizeof length);
        if (length > uint32_t(kMaxTokenBytes))
            throw WhisperError(Code::invalidHyperParameters,
                               QStringLiteral("token %1 is %2 bytes long").arg(i).arg(length));
        std::string text(length, '\0');
        reader.read(text.data(), length);
        vocabularyBytes += length + 32;
        tokens.push_back(std::move(text));
    }
    m_vocabulary.emplace(std::move(tokens), hp.nVocab);
    return vocabularyBytes;
}

// The decoder multiplies one token (or a few) by each of its weights, four weight rows at a time,
// so its weights are interleaved for that; the encoder and the cross-attention memory take theirs
// through whole-matrix products and keep the file's order.
void WhisperModel::arrangeDecoderWeights() {
    auto& w = m_weights;
    for (auto& layer : w.decoderLayers) {
        for (auto* weight : {&layer.attention.queryWeight, &layer.attention.keyWeight, &layer.attention.valueWeight,
                             &layer.attention.outWeight, &layer.crossAttention.queryWeight,
                             &layer.crossAttention.outWeight, &layer.mlp0Weight, &layer.mlp2Weight})
            whisperkernels::interleaveRows(*weight);
    }
    whisperkernels::interleaveRows(w.tokenEmbedding);
}

// Reads every tensor record into the tensor it names; returns the bytes they hold.
int64_t WhisperModel::readTensors(Reader& reader) {
    std::map<std::string, Expected> expected = expectedTensors(m_hyperParameters, m_weights);
    int64_t weightBytes = 0;
    size_t seen = 0;
    // Records run to the end of the file; a partial record header is a truncation.
    while (reader.remaining() > 0) {
        const int32_t nDims = reader.readI32();
        const int32_t nameLength = reader.readI32();
        const int32_t type = reader.readI32();
        if (nDims < 1 || nDims > 4 || nameLength < 1 || nameLength > kMaxTensorNameBytes)
            throw WhisperError(Code::tensorShapeMismatch,
                               QStringLiteral("malformed tensor record at byte %1").arg(reader.offset() - 12));
        std::array<int64_t, 4> ne{1, 1, 1, 1};
        for (int32_t d = 0; d < nDims; ++d) {
            ne[size_t(d)] = reader.readI32();
            if (ne[size_t(d)] < 1)
                throw WhisperError(Code::tensorShapeMismatch,
                                   QStringLiteral("non-positive dimension at byte %1").arg(reader.offset() - 4));
        }
        std::string name(size_t(nameLength), '\0');
        reader.read(name.data(), nameLength);
        const QString qname = QString::fromUtf8(name.data(), qsizetype(name.size()));

        const auto found = expected.find(name);
        if (found == expected.end())
            throw WhisperError(Code::unknownTensor, qname);
        Expected& entry = found->second;
        if (entry.seen)
            throw WhisperError(Code::duplicateTensor, qname);
        if (type != 0 && type != 1)
            throw WhisperError(Code::unsupportedTensorType, ggmlTypeName(type) + QStringLiteral(", tensor ") + qname);
        if (ne[0] != entry.ne[0] || ne[1] != entry.ne[1] || ne[2] != entry.ne[2] || ne[3] != 1)
            throw WhisperError(Code::tensorShapeMismatch, qname);
        if (type == 1 && entry.kind == TensorKind::f32Only)
            throw WhisperError(Code::tensorShapeMismatch, qname + QStringLiteral(" must be f32"));

        WhisperTensor& tensor = *entry.tensor;
        tensor.ne = entry.ne;
        tensor.isF16 = type == 1;
        if (tensor.isF16)
            reader.readArray(tensor.f16, tensor.elementCount());
        else
            reader.readArray(tensor.f32, tensor.elementCount());
        weightBytes += tensor.elementCount() * (tensor.isF16 ? 2 : 4);
        entry.seen = true;
        ++seen;
    }
    if (seen != expected.size()) {
        for (const auto& [name, entry] : expected)
            if (!entry.seen)
                throw WhisperError(Code::missingTensor, QString::fromStdString(name));
    }
    return weightBytes;
}

} // namespace pastframe
