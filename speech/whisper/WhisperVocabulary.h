#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pastframe {

// The token strings of a model plus the special tokens, whose ids follow from the vocabulary size.
// Ids the file does not list get whisper.cpp's made-up display names ("[_SOT_]", "[_TT_12]", ...).
class WhisperVocabulary {
public:
    // `tokens` are the strings stored in the file (raw bytes, id = position); `nVocab` is the
    // model's output size, at least 51864.
    WhisperVocabulary(std::vector<std::string> tokens, int nVocab);

    int size() const { return m_nVocab; }
    bool isMultilingual() const { return m_nVocab >= 51865; }
    int languageCount() const { return m_languageCount; }

    const std::string& text(int id) const { return m_tokens.at(static_cast<size_t>(id)); }
    // The id whose string is exactly `text` (the last one when several are), if any.
    std::optional<int> find(std::string_view text) const;

    int eot() const { return m_eot; }
    int sot() const { return m_sot; }
    int translate() const { return m_translate; }
    int transcribe() const { return m_transcribe; }
    int solm() const { return m_solm; }
    int prev() const { return m_prev; }
    int noSpeech() const { return m_noSpeech; }
    int noTimestamps() const { return m_noTimestamps; }
    int timestampBegin() const { return m_timestampBegin; }
    int languageToken(int languageId) const { return m_sot + 1 + languageId; }
    // What starts every window without timestamps: start-of-transcript, the language and task
    // (multilingual models only), no-timestamps.
    std::vector<int> prompt(int languageId, bool translate) const;

    // Whisper's language table, in OpenAI's order (id 0 "en" ... 99 "yue").
    static constexpr int kLanguageTableSize = 100;
    static std::optional<int> languageId(std::string_view code);
    static std::string_view languageCode(int languageId);

private:
    std::vector<std::string> m_tokens;
    std::unordered_map<std::string, int> m_ids;
    int m_nVocab;
    int m_languageCount;
    int m_eot, m_sot, m_translate, m_transcribe, m_solm, m_prev, m_noSpeech, m_noTimestamps, m_timestampBegin;
};

} // namespace pastframe
