// The decoder's steps against each other on a small model wide enough (64 values per head) for a
// step to spread its heads over several threads: one token at a time, several rows per call (the
// fused per-head path), many rows per call (the matrix-product path), and a cache rewritten from
// a position on, with 1 and 3 threads.
#include "TinyWhisperModel.h"

#include "speech/whisper/WhisperModel.h"
#include "speech/whisper/WhisperSession.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>

using namespace pastframe;
using pastframe::test::TinyWhisperModel;

namespace {

std::shared_ptr<const WhisperModel> wideModel() {
    pastframe::testing::TemporaryFolder folder;
    TinyWhisperModel::Spec spec;
    spec.nState = 128;
    spec.nHead = 2;
    spec.nAudioCtx = 64;
    spec.nTextLayer = 2;
    const QByteArray bytes = TinyWhisperModel::write(spec).bytes;
    const QString path = folder.filePath(QStringLiteral("wide.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write the test model");
    file.close();
    return WhisperModel::load(path.toStdString());
}

std::vector<float> chirp() {
    std::vector<float> samples(16000 * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / 16000.0;
        samples[i] = float(0.3 * std::sin(2 * M_PI * (300 + 90 * t) * t));
    }
    return samples;
}

// Logits after the last of `tokens`, fed in calls of `step` tokens (0: all at once).
std::vector<float> logitsAfter(WhisperSession& session, const std::vector<int>& tokens, size_t step) {
    std::vector<float> logits;
    const size_t stride = step == 0 ? tokens.size() : step;
    for (size_t at = 0; at < tokens.size(); at += stride) {
        const size_t n = std::min(stride, tokens.size() - at);
        logits = session.decode(std::span<const int>(tokens.data() + at, n), int(at));
    }
    return logits;
}

double largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    double largest = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, double(std::fabs(a[i] - b[i])));
    return largest;
}

TEST(WhisperSessionTest, DecodingStepsAgreeWhateverTheRowsPerCallAndThreads) {
    const auto model = wideModel();
    const auto samples = chirp();
    const std::vector<int> tokens = {50257, 50362, 440, 2068, 7378, 5858, 1353, 262, 16931, 3290, 13, 314};

    std::vector<float> firstThreadCount;
    for (const int threads : {1, 3}) {
        WhisperSession session(model, threads);
        session.encode(session.computeMel(samples), 0);
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        const std::vector<float> oneByOne = logitsAfter(session, tokens, 1);
        ASSERT_EQ(oneByOne.size(), size_t(model->hyperParameters().nVocab));
        // Up to 8 rows a call every row goes through the same dot products: the very same bits.
        EXPECT_EQ(logitsAfter(session, tokens, 4), oneByOne);
        // All 12 at once take matrix products, which round differently; so does the encoder's
        // output when its products are split over another number of threads.
        EXPECT_LT(largestDifference(logitsAfter(session, tokens, 0), oneByOne), 1e-3);
        if (firstThreadCount.empty())
            firstThreadCount = oneByOne;
        else
            EXPECT_LT(largestDifference(oneByOne, firstThreadCount), 1e-3);
    }
}

TEST(WhisperSessionTest, DecodingFromAnEarlierPositionReplacesTheCacheFromThere) {
    const auto model = wideModel();
    const auto samples = chirp();
    const std::vector<int> first = {50257, 50362, 440, 2068, 7378, 5858};
    const std::vector<int> second = {50257, 50362, 1353, 262, 16931};

    WhisperSession fresh(model, 3);
    fresh.encode(fresh.computeMel(samples), 0);
    const std::vector<float> expected = logitsAfter(fresh, second, 1);

    WhisperSession reused(model, 3);
    reused.encode(reused.computeMel(samples), 0);
    logitsAfter(reused, first, 1);
    const std::vector<float> replaced = reused.decode(std::span<const int>(second.data() + 2, second.size() - 2), 2);
    EXPECT_EQ(replaced, expected);
}

} // namespace
