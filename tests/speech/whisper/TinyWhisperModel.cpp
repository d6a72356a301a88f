#include "TinyWhisperModel.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace pastframe::test {

namespace {

uint16_t floatToHalf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t sign = (bits >> 16) & 0x8000;
    const int32_t exponent = int32_t((bits >> 23) & 0xff) - 127 + 15;
    const uint32_t mantissa = (bits >> 13) & 0x3ff;
    if (exponent <= 0)
        return uint16_t(sign);
    if (exponent >= 31)
        return uint16_t(sign | 0x7c00);
    return uint16_t(sign | uint32_t(exponent) << 10 | mantissa);
}

class Writer {
public:
    explicit Writer(QByteArray& out) : m_out(out) {}
    void i32(int32_t v) { m_out.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void u32(uint32_t v) { m_out.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void f32(float v) { m_out.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void f16(float v) {
        const uint16_t h = floatToHalf(v);
        m_out.append(reinterpret_cast<const char*>(&h), sizeof h);
    }
    void bytes(const std::string& s) { m_out.append(s.data(), qsizetype(s.size())); }

    // Uniform in [-scale, scale] + mean, from a fixed generator.
    float next(float scale, float mean) {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        const double unit = double(m_state >> 11) / double(1ull << 53);
        return float(mean + (unit * 2.0 - 1.0) * scale);
    }

private:
    QByteArray& m_out;
    uint64_t m_state = 0x5eed;
};

} // namespace

const TinyWhisperModel::Record& TinyWhisperModel::record(const std::string& name) const {
    for (const auto& r : records)
        if (r.name == name)
            return r;
    throw std::runtime_error("no tensor " + name);
}

void TinyWhisperModel::putI32(int64_t offset, int32_t value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

TinyWhisperModel TinyWhisperModel::write(const Spec& spec) {
    TinyWhisperModel model;
    Writer w(model.bytes);
    w.u32(0x67676d6c);
    for (const int32_t v : {spec.nVocab, spec.nAudioCtx, spec.nState, spec.nHead, spec.nAudioLayer, spec.nTextCtx,
                            spec.nState, spec.nHead, spec.nTextLayer, spec.nMels, spec.ftype})
        w.i32(v);

    model.melOffset = model.bytes.size();
    w.i32(spec.nMels);
    w.i32(201);
    for (int m = 0; m < spec.nMels; ++m)
        for (int k = 0; k < 201; ++k)
            w.f32(std::abs(k - (m * 200) / spec.nMels) < 3 ? 0.01f : 0.0f);

    model.vocabularyOffset = model.bytes.size();
    w.i32(spec.nTokens);
    for (int id = 0; id < spec.nTokens; ++id) {
        std::string text = id == 220 ? std::string(" ") : (id % 2 ? "w" : " w") + std::to_string(id);
        if (spec.nVocab == 51864 && id == 50256)
            text = "<|endoftext|>";
        w.u32(uint32_t(text.size()));
        w.bytes(text);
    }

    const int32_t s = spec.nState;
    auto tensor = [&](const std::string& name, std::vector<int32_t> ne, bool matrix, float scale, float mean = 0.0f) {
        const bool half = matrix && spec.ftype == 1;
        model.records.push_back({name, model.bytes.size(), 0, int32_t(ne.size())});
        w.i32(int32_t(ne.size()));
        w.i32(int32_t(name.size()));
        w.i32(half ? 1 : 0);
        int64_t count = 1;
        for (const int32_t d : ne) {
            w.i32(d);
            count *= d;
        }
        w.bytes(name);
        model.records.back().dataOffset = model.bytes.size();
        for (int64_t i = 0; i < count; ++i) {
            const float v = w.next(scale, mean);
            half ? w.f16(v) : w.f32(v);
        }
    };
    auto linear = [&](const std::string& base, int32_t in, int32_t out, bool bias) {
        tensor(base + ".weight", {in, out}, true, 1.7f / std::sqrt(float(in)));
        if (bias)
            tensor(base + ".bias", {out}, false, 0.1f);
    };
    auto norm = [&](const std::string& base) {
        tensor(base + ".weight", {s}, false, 0.1f, 1.0f);
        tensor(base + ".bias", {s}, false, 0.05f);
    };
    auto block = [&](const std::string& prefix, bool cross) {
        for (const std::string& attention : {std::string("attn"), std::string("cross_attn")}) {
            if (attention == "cross_attn" && !cross)
                continue;
            linear(prefix + "." + attention + ".query", s, s, true);
            linear(prefix + "." + attention + ".key", s, s, false);
            linear(prefix + "." + attention + ".value", s, s, true);
            linear(prefix + "." + attention + ".out", s, s, true);
            norm(prefix + "." + attention + "_ln");
        }
        linear(prefix + ".mlp.0", s, 4 * s, true);
        linear(prefix + ".mlp.2", 4 * s, s, true);
        norm(prefix + ".mlp_ln");
    };

    tensor("encoder.positional_embedding", {s, spec.nAudioCtx}, false, 0.5f);
    tensor("encoder.conv1.weight", {3, spec.nMels, s}, true, 1.0f / std::sqrt(3.0f * float(spec.nMels)));
    tensor("encoder.conv1.bias", {1, s}, false, 0.1f);
    tensor("encoder.conv2.weight", {3, s, s}, true, 1.0f / std::sqrt(3.0f * float(s)));
    tensor("encoder.conv2.bias", {1, s}, false, 0.1f);
    for (int i = 0; i < spec.nAudioLayer; ++i)
        block("encoder.blocks." + std::to_string(i), false);
    norm("encoder.ln_post");
    tensor("decoder.positional_embedding", {s, spec.nTextCtx}, false, 1.0f);
    tensor("decoder.token_embedding.weight", {s, spec.nVocab}, true, 0.6f);
    for (int i = 0; i < spec.nTextLayer; ++i)
        block("decoder.blocks." + std::to_string(i), true);
    norm("decoder.ln");
    return model;
}

} // namespace pastframe::test
