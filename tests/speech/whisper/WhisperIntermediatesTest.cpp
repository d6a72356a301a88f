// The log-mel spectrogram and the encoder output against the independent f32 implementation's
// summaries (its mel was checked bit for bit against whisper.cpp through whisper_set_mel).
#include "WhisperReference.h"

#include "speech/whisper/WhisperSession.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <iostream>

using namespace pastframe;
using pastframe::test::WhisperReference;

namespace {

struct Stats {
    double mean, std, min, max, l2;
};

Stats statsOf(const float* values, size_t count, size_t stride = 1, size_t rowLength = 0, size_t rowStride = 0) {
    double sum = 0.0, squares = 0.0, lo = INFINITY, hi = -INFINITY;
    size_t n = 0;
    auto add = [&](float v) {
        sum += v;
        squares += double(v) * v;
        lo = std::min<double>(lo, v);
        hi = std::max<double>(hi, v);
        ++n;
    };
    if (rowLength == 0) {
        for (size_t i = 0; i < count; i += stride)
            add(values[i]);
    } else {
        for (size_t row = 0; row < count; ++row)
            for (size_t i = 0; i < rowLength; ++i)
                add(values[row * rowStride + i]);
    }
    const double mean = sum / double(n);
    return {mean, std::sqrt(std::max(0.0, squares / double(n) - mean * mean)), lo, hi, std::sqrt(squares)};
}

void expectStats(const Stats& ours, const QJsonObject& reference, double tolerance, bool withL2) {
    EXPECT_NEAR(ours.mean, reference.value("mean").toDouble(), tolerance);
    EXPECT_NEAR(ours.std, reference.value("std").toDouble(),
                tolerance * std::max(1.0, reference.value("std").toDouble()));
    EXPECT_NEAR(ours.min, reference.value("min").toDouble(), tolerance);
    EXPECT_NEAR(ours.max, reference.value("max").toDouble(), tolerance);
    if (withL2) {
        EXPECT_NEAR(ours.l2, reference.value("l2").toDouble(), tolerance * reference.value("l2").toDouble());
    }
}

struct Case {
    std::string model;
    std::string audio;
};

class WhisperIntermediatesTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!WhisperReference::folder())
            GTEST_SKIP() << WhisperReference::missingReason().toStdString();
    }
};

TEST_P(WhisperIntermediatesTest, LogMelMatches) {
    const auto model = WhisperReference::model(GetParam().model);
    WhisperSession session(model, 2);
    const WhisperMel mel = session.computeMel(WhisperReference::audio(GetParam().audio));
    const QString key =
        QStringLiteral("%1/%2").arg(model->hyperParameters().nMels).arg(QString::fromStdString(GetParam().audio));
    const QJsonObject reference = WhisperReference::intermediates().value("mel").toObject().value(key).toObject();
    ASSERT_FALSE(reference.isEmpty());

    EXPECT_EQ(mel.nMel, reference.value("n_mel").toInt());
    EXPECT_EQ(mel.nLen, reference.value("n_len").toInt());
    EXPECT_EQ(mel.contentFrames, reference.value("n_len_org").toInt());
    const size_t nLen = size_t(mel.nLen);
    expectStats(statsOf(mel.data.data(), mel.data.size()), reference.value("all").toObject(), 1e-4, false);
    expectStats(statsOf(mel.data.data(), size_t(mel.nMel), 1, 3000, nLen),
                reference.value("first_3000_frames").toObject(), 1e-4, false);

    const int middleBand = mel.nMel / 2;
    auto expectSamples = [&](const QString& name, auto at) {
        const QJsonArray values = reference.value(name).toArray();
        ASSERT_EQ(values.size(), 16) << name.toStdString();
        for (int i = 0; i < values.size(); ++i)
            EXPECT_NEAR(at(i), values.at(i).toDouble(), 1e-4) << name.toStdString() << " [" << i << "]";
    };
    expectSamples("band0_frames0_15", [&](int i) { return mel.data[size_t(i)]; });
    expectSamples(QStringLiteral("band%1_frames100_115").arg(middleBand),
                  [&](int i) { return mel.data[size_t(middleBand) * nLen + 100 + size_t(i)]; });
    expectSamples("frame500_bands0_15", [&](int i) { return mel.data[size_t(i) * nLen + 500]; });

    // Only a replica of whisper.cpp's exact FFT order reproduces the bits; report, do not require.
    const QByteArray bytes(reinterpret_cast<const char*>(mel.data.data()), qsizetype(mel.data.size() * sizeof(float)));
    const bool identical = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() ==
                           reference.value("sha256_f32le").toString().toLatin1();
    std::cout << "[   NOTE   ] mel " << key.toStdString()
              << (identical ? " is bit-identical" : " differs in the last bits") << '\n';
}

TEST_P(WhisperIntermediatesTest, EncoderOutputMatches) {
    const auto model = WhisperReference::model(GetParam().model);
    WhisperSession session(model, 2);
    session.encode(session.computeMel(WhisperReference::audio(GetParam().audio)), 0);
    const QString key = QStringLiteral("%1/%2").arg(QString::fromStdString(GetParam().model.substr(4)),
                                                    QString::fromStdString(GetParam().audio));
    const QJsonObject reference =
        WhisperReference::intermediates().value("encoder_out").toObject().value(key).toObject();
    ASSERT_FALSE(reference.isEmpty());

    const auto& out = session.encoderOutput();
    const int64_t state = model->hyperParameters().nAudioState;
    ASSERT_EQ(int64_t(out.size()), 1500 * state);
    expectStats(statsOf(out.data(), out.size()), reference, 1e-4, true);
    for (const int row : {0, 750, 1499}) {
        const QJsonArray values = reference.value(QStringLiteral("row%1_first16").arg(row)).toArray();
        ASSERT_EQ(values.size(), 16);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(out[size_t(row * state + i)], values.at(i).toDouble(), 1e-4)
                << "row " << row << " [" << i << "]";
    }
}

INSTANTIATE_TEST_SUITE_P(Reference, WhisperIntermediatesTest,
                         testing::Values(Case{"ref-en", "speech"}, Case{"ref-en", "silence"}, Case{"ref-en", "short"},
                                         Case{"ref-multi", "speech"}, Case{"ref-multi", "silence"},
                                         Case{"ref-multi", "short"}, Case{"ref-v3", "speech"},
                                         Case{"ref-v3", "silence"}, Case{"ref-v3", "short"}),
                         [](const auto& info) { return info.param.model.substr(4) + "_" + info.param.audio; });

} // namespace
