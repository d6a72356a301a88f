// Loading model files: a sound file loads; damaged, truncated and hostile files each end in
// their own error without a crash or an outsized allocation (this table also runs under
// AddressSanitizer).
#include "TinyWhisperModel.h"

#include "speech/whisper/WhisperError.h"
#include "speech/whisper/WhisperModel.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>

using namespace pastframe;
using pastframe::test::TinyWhisperModel;
using Code = WhisperError::Code;

namespace {

std::filesystem::path save(const pastframe::testing::TemporaryFolder& folder, const QByteArray& bytes) {
    const QString path = folder.filePath(QStringLiteral("model.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write the test model");
    return path.toStdString();
}

TEST(WhisperModelTest, LoadsF16AndF32Files) {
    pastframe::testing::TemporaryFolder folder;
    for (const int ftype : {1, 0}) {
        TinyWhisperModel::Spec spec;
        spec.ftype = ftype;
        const auto model = WhisperModel::load(save(folder, TinyWhisperModel::write(spec).bytes));
        EXPECT_EQ(model->hyperParameters().ftype, ftype);
        EXPECT_EQ(model->weights().tokenEmbedding.isF16, ftype == 1);
        EXPECT_FALSE(model->weights().encoderPositionalEmbedding.isF16);
        EXPECT_EQ(model->weights().decoderLayers.size(), 1u);
        EXPECT_EQ(model->vocabulary().text(220), " ");
        EXPECT_EQ(model->vocabulary().text(50256), "[_EOT_]");
        // Ids past the stored list get display names.
        EXPECT_EQ(model->vocabulary().text(299), "w299");
        EXPECT_EQ(model->vocabulary().text(300), "[_extra_token_300]");
        EXPECT_EQ(model->vocabulary().text(model->vocabulary().sot()), "[_SOT_]");
    }
}

TEST(WhisperModelTest, MissingFileIsUnreadable) {
    pastframe::testing::TemporaryFolder folder;
    try {
        WhisperModel::load(folder.filePath(QStringLiteral("absent.bin")).toStdString());
        FAIL() << "loaded a missing file";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.errorCode(), Code::fileUnreadable);
    }
}

struct Damage {
    const char* name;
    std::function<void(TinyWhisperModel&)> apply;
    Code expected;
    const char* detail; // part of the error's detail, or empty
};

void setType(TinyWhisperModel& m, const std::string& tensor, int32_t type) {
    m.putI32(m.record(tensor).offset + 8, type);
}

const std::vector<Damage>& damages() {
    static const std::vector<Damage> table = {
        {"empty_file", [](auto& m) { m.bytes.clear(); }, Code::notAWhisperModel, ""},
        {"bad_magic", [](auto& m) { m.bytes[0] = 'X'; }, Code::notAWhisperModel, ""},
        {"cut_in_header", [](auto& m) { m.bytes.resize(20); }, Code::truncatedFile, ""},
        {"cut_in_mel_filters", [](auto& m) { m.bytes.resize(m.melOffset + 1000); }, Code::truncatedFile, ""},
        {"cut_in_vocabulary", [](auto& m) { m.bytes.resize(m.vocabularyOffset + 501); }, Code::truncatedFile, ""},
        {"cut_in_record_header", [](auto& m) { m.bytes.resize(m.records[3].offset + 6); }, Code::truncatedFile, ""},
        {"cut_in_tensor_name", [](auto& m) { m.bytes.resize(m.records[3].dataOffset - 2); }, Code::truncatedFile, ""},
        {"cut_in_tensor_data", [](auto& m) { m.bytes.resize(m.records.back().dataOffset + 10); }, Code::truncatedFile,
         ""},
        {"cut_at_a_record_boundary", [](auto& m) { m.bytes.resize(m.records.back().offset); }, Code::missingTensor,
         "decoder.ln.bias"},
        {"no_tensors_at_all", [](auto& m) { m.bytes.resize(m.records.front().offset); }, Code::missingTensor, ""},
        {"huge_vocabulary", [](auto& m) { m.putI32(4, 0x7fffffff); }, Code::invalidHyperParameters, ""},
        {"huge_state", [](auto& m) { m.putI32(12, 1 << 30); }, Code::invalidHyperParameters, ""},
        {"negative_layer_count", [](auto& m) { m.putI32(36, -1); }, Code::invalidHyperParameters, ""},
        {"heads_do_not_divide_state", [](auto& m) { m.putI32(16, 3); }, Code::invalidHyperParameters, ""},
        {"unknown_mel_band_count", [](auto& m) { m.putI32(40, 81); }, Code::invalidHyperParameters, ""},
        {"filter_block_disagrees", [](auto& m) { m.putI32(m.melOffset, 128); }, Code::invalidHyperParameters, ""},
        {"negative_token_count", [](auto& m) { m.putI32(m.vocabularyOffset, -5); }, Code::invalidHyperParameters, ""},
        {"absurd_token_length", [](auto& m) { m.putI32(m.vocabularyOffset + 4, 0x7fffffff); },
         Code::invalidHyperParameters, ""},
        {"quantised_file", [](auto& m) { m.putI32(44, 2008); }, Code::unsupportedTensorType, "q5_0"},
        {"quantised_tensor", [](auto& m) { setType(m, "decoder.token_embedding.weight", 8); },
         Code::unsupportedTensorType, "q8_0"},
        {"unknown_tensor_type", [](auto& m) { setType(m, "encoder.conv1.weight", 99); }, Code::unsupportedTensorType,
         "type 99"},
        {"f16_where_f32_is_required", [](auto& m) { setType(m, "encoder.conv1.bias", 1); }, Code::tensorShapeMismatch,
         "encoder.conv1.bias"},
        {"unknown_tensor_name",
         [](auto& m) { m.bytes[qsizetype(m.record("encoder.conv1.bias").dataOffset - 1)] = 'X'; }, Code::unknownTensor,
         "encoder.conv1.biaX"},
        {"huge_dimension", [](auto& m) { m.putI32(m.record("encoder.conv2.weight").offset + 16, 0x7fffffff); },
         Code::tensorShapeMismatch, "encoder.conv2.weight"},
        {"zero_dimensions", [](auto& m) { m.putI32(m.records[2].offset, 0); }, Code::tensorShapeMismatch, ""},
        {"negative_dimension", [](auto& m) { m.putI32(m.records[2].offset + 12, -4); }, Code::tensorShapeMismatch, ""},
        // Consistent header and record that ask for far more bytes than the file has left.
        {"tensor_larger_than_the_file",
         [](auto& m) {
             m.putI32(12, 4096);
             m.putI32(28, 4096);
             m.putI32(m.record("encoder.positional_embedding").offset + 12, 4096);
         },
         Code::truncatedFile, ""},
        {"duplicate_tensor",
         [](auto& m) {
             const auto& last = m.records.back();
             m.bytes.append(m.bytes.mid(qsizetype(last.offset)));
         },
         Code::duplicateTensor, "decoder.ln.bias"},
    };
    return table;
}

class WhisperDamagedModelTest : public ::testing::TestWithParam<Damage> {};

TEST_P(WhisperDamagedModelTest, EndsInItsError) {
    pastframe::testing::TemporaryFolder folder;
    TinyWhisperModel model = TinyWhisperModel::write();
    GetParam().apply(model);
    try {
        WhisperModel::load(save(folder, model.bytes));
        FAIL() << "the damaged file loaded";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.errorCode(), GetParam().expected) << error.description().toStdString();
        EXPECT_TRUE(error.detail().contains(QString::fromUtf8(GetParam().detail))) << error.description().toStdString();
        EXPECT_TRUE(error.description().startsWith(WhisperError::text(GetParam().expected)));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WhisperDamagedModelTest, ::testing::ValuesIn(damages()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
