#include "speech/whisper/WhisperVocabulary.h"

#include <array>

namespace pastframe {

namespace {

constexpr std::array<std::string_view, WhisperVocabulary::kLanguageTableSize> kLanguages = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt",  "tr", "pl", "ca", "nl", "ar", "sv",  "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",  "da", "hu", "ta", "no", "th", "ur",  "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv",  "bn", "sr", "az", "sl", "kn", "et",  "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",  "gl", "mr", "pa", "si", "km", "sn",  "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi",  "lo", "uz", "fo", "ht", "ps", "tk",  "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue",
};

} // namespace

WhisperVocabulary::WhisperVocabulary(std::vector<std::string> tokens, int nVocab)
    : m_tokens(std::move(tokens)), m_nVocab(nVocab) {
    const int multilingual = isMultilingual() ? 1 : 0;
    m_languageCount = nVocab - 51765 - multilingual;
    const int shift = multilingual ? m_languageCount - 98 : 0;
    m_eot = 50256 + multilingual;
    m_sot = 50257 + multilingual;
    m_translate = 50357 + shift;
    m_transcribe = 50358 + shift;
    m_solm = 50359 + shift;
    m_prev = 50360 + shift;
    m_noSpeech = 50361 + shift;
    m_noTimestamps = 50362 + shift;
    m_timestampBegin = 50363 + shift;

    // Last occurrence wins, as in whisper.cpp.
    for (size_t id = 0; id < m_tokens.size(); ++id)
        m_ids[m_tokens[id]] = static_cast<int>(id);

    // Display names for the ids the file does not list; they only show when printing special tokens.
    for (int id = static_cast<int>(m_tokens.size()); id < nVocab; ++id) {
        std::string name;
        if (id > m_timestampBegin)
            name = "[_TT_" + std::to_string(id - m_timestampBegin) + "]";
        else if (id == m_eot)
            name = "[_EOT_]";
        else if (id == m_sot)
            name = "[_SOT_]";
        else if (id == m_translate)
            name = "[_TRANSLATE_]";
        else if (id == m_transcribe)
            name = "[_TRANSCRIBE_]";
        else if (id == m_solm)
            name = "[_SOLM_]";
        else if (id == m_prev)
            name = "[_PREV_]";
        else if (id == m_noSpeech)
            name = "[_NOSP_]";
        else if (id == m_noTimestamps)
            name = "[_NOT_]";
        else if (id == m_timestampBegin)
            name = "[_BEG_]";
        else if (id > m_sot && id <= m_sot + m_languageCount)
            name = "[_LANG_" + std::string(languageCode(id - m_sot - 1)) + "]";
        else
            name = "[_extra_token_" + std::to_string(id) + "]";
        m_tokens.push_back(std::move(name));
    }
}

std::optional<int> WhisperVocabulary::find(std::string_view text) const {
    const auto found = m_ids.find(std::string(text));
    if (found == m_ids.end())
        return std::nullopt;
    return found->second;
}

std::vector<int> WhisperVocabulary::prompt(int languageId, bool translate) const {
    std::vector<int> tokens{m_sot};
    if (isMultilingual()) {
        tokens.push_back(languageToken(languageId));
        tokens.push_back(translate ? m_translate : m_transcribe);
    }
    tokens.push_back(m_noTimestamps);
    return tokens;
}

std::optional<int> WhisperVocabulary::languageId(std::string_view code) {
    for (size_t i = 0; i < kLanguages.size(); ++i)
        if (kLanguages[i] == code)
            return static_cast<int>(i);
    return std::nullopt;
}

std::string_view WhisperVocabulary::languageCode(int languageId) {
    if (languageId < 0 || languageId >= kLanguageTableSize)
        return {};
    return kLanguages[static_cast<size_t>(languageId)];
}

} // namespace pastframe
