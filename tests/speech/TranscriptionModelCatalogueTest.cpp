#include "speech/TranscriptionModelCatalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pastframe;
namespace Catalogue = pastframe::TranscriptionModelCatalogue;

namespace {

struct CatalogueRow {
    TranscriptionModel model;
    const char* raw;
    const char* variant;
    const char* displayName;
    const char* summary;
    const char* file;
};

const CatalogueRow kRows[] = {
    {TranscriptionModel::englishBase, "englishBase", "openai_whisper-base.en", "English (Base)",
     "English \u00B7 Fastest \u00B7 145 MB", "ggml-base.en.bin"},
    {TranscriptionModel::multilingualBase, "multilingualBase", "openai_whisper-base", "Multilingual (Base)",
     "99 languages \u00B7 Fastest \u00B7 145 MB", "ggml-base.bin"},
    {TranscriptionModel::multilingualSmall, "multilingualSmall", "openai_whisper-small", "Multilingual (Small)",
     "99 languages \u00B7 Balanced \u00B7 480 MB", "ggml-small.bin"},
    {TranscriptionModel::multilingualMedium, "multilingualMedium", "openai_whisper-medium", "Multilingual (Medium)",
     "99 languages \u00B7 Accurate \u00B7 1.5 GB", "ggml-medium.bin"},
    {TranscriptionModel::multilingualLargeV3, "multilingualLargeV3", "openai_whisper-large-v3",
     "Multilingual (Large v3)", "99 languages \u00B7 Most Accurate \u00B7 3 GB", "ggml-large-v3.bin"},
};

} // namespace

TEST(TranscriptionModelCatalogue, EveryModelHasItsTextsAndFileInDeclarationOrder) {
    ASSERT_EQ(std::size(kRows), kAllTranscriptionModels.size());
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const auto& row = kRows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(kAllTranscriptionModels[i], row.model);
        EXPECT_EQ(rawValue(row.model), QString::fromUtf8(row.raw));
        EXPECT_EQ(transcriptionModelFromRawValue(QString::fromUtf8(row.raw)), row.model);
        EXPECT_EQ(variant(row.model), QString::fromUtf8(row.variant));
        EXPECT_EQ(Catalogue::displayName(row.model), QString::fromUtf8(row.displayName));
        EXPECT_EQ(Catalogue::summary(row.model), QString::fromUtf8(row.summary));
        EXPECT_EQ(Catalogue::modelFile(row.model).fileName, QString::fromUtf8(row.file));
        EXPECT_EQ(Catalogue::modelFile(row.model).sha1.size(), 40);
        EXPECT_EQ(Catalogue::modelForVariant(QString::fromUtf8(row.variant)), row.model);
    }
    EXPECT_EQ(Catalogue::modelFile(TranscriptionModel::englishBase).sha1,
              QStringLiteral("137c40403d78fd54d454da0f9bd998f78703390c"));
}

TEST(TranscriptionModelCatalogue, RawValuesAreExactAndIdentifiersAreNotRawValues) {
    for (const char* text : {"EnglishBase", "englishbase", "", "openai_whisper-base.en", " englishBase"})
        EXPECT_FALSE(transcriptionModelFromRawValue(QString::fromUtf8(text))) << text;
    EXPECT_FALSE(Catalogue::modelFileForVariant(QStringLiteral("openai_whisper-tiny")));
    EXPECT_FALSE(Catalogue::modelFileForVariant(QStringLiteral("englishBase")));
}

TEST(TranscriptionModelCatalogue, ProgressIndicatorClampsAndRoundsHalvesUp) {
    const struct {
        double progress;
        double clamped;
        const char* reads;
    } cases[] = {
        {0.424, 0.424, "42%"},  {0.005, 0.005, "1%"},
        {-0.2, 0, "0%"},        {1.2, 1, "100%"},
        {1.7, 1, "100%"},       {0, 0, "0%"},
        {0.995, 0.995, "100%"}, {std::numeric_limits<double>::quiet_NaN(), 0, "0%"},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(Catalogue::clampedDownloadProgress(c.progress), c.clamped) << c.progress;
        EXPECT_EQ(Catalogue::downloadProgressAccessibilityValue(c.progress), QString::fromUtf8(c.reads)) << c.progress;
    }
}
