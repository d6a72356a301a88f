#pragma once

#include "storage/CaptureOrder.h"
#include "storage/FtsTokenizer.h"
#include "storage/SQLiteStatement.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

namespace pastframe {

class SQLiteDatabase;

// The index of the transcripts and their context, for "contains" matching without reading
// every chunk. Three indexes narrow the chunks, and the LIKE conditions of the search decide, so
// the answer is exactly the LIKE scan's:
// - audio_word_search indexes each chunk's words (unicode61, diacritics kept), and
//   audio_search_words lists every word it ever held. A term of three or more ASCII letters and
//   digits can only match inside one word, so the chunks that hold any listed word containing
//   it are all the candidates: a rare term is read as those few words, newest first.
// - audio_search, a trigram index, for other terms of three characters or more (a term is a
//   phrase of its trigrams, i.e. a substring) and for terms contained in very many words.
// - audio_short_search, each chunk's distinct one- and two-character pieces, for shorter terms.
// All of them fold case more widely than LIKE does (all of Unicode, not only ASCII), so they
// give a superset of the chunks. Rows are numbered in capture order (CaptureOrder), the same
// number in every index, so the newest matches come first and the reading stops at the limit.
// Works inside the caller's transaction; every failure throws SQLiteError.
class AudioSearchIndex {
public:
    explicit AudioSearchIndex(SQLiteDatabase& database);
    ~AudioSearchIndex();

    struct Entry {
        QString chunkID;
        double capturedAt = 0;
        QString transcript;
        std::optional<QString> appName;
        std::optional<QString> windowTitle;
        std::optional<QString> browserURL;
    };

    void add(const Entry& entry);
    // Removes the chunk's rows; `capturedAt` is the time the chunk was indexed with. Notes the
    // words of the rows removed for pruneWords.
    void remove(const QString& chunkID, double capturedAt);
    // Takes the words of the chunks removed through this object off audio_search_words where no
    // row holds them any more.
    void pruneWords();
    // The words noted so far, for pruning later; forgets them here.
    QSet<QString> takeRemovedWords();
    // Takes those of `words` that no row holds any more off audio_search_words.
    void forgetUnheldWords(const QSet<QString>& words);
    void clear();

    // The chunks not marked deleted in which every term occurs in the transcript, application
    // name, window title or browser address (LIKE, so ASCII letters match either case), newest
    // first. Columns: id, frame_id, captured_at, duration_seconds, source, app_bundle_id,
    // app_name, window_title, browser_url, transcript. `terms` must not be empty.
    SQLiteStatement prepareSearch(const QStringList& terms, int64_t limit);

    // "%" + term + "%", with "~" escaping "~", "%" and "_".
    static QString likePattern(const QString& term);
    // The pieces audio_short_search keeps of one text, space-separated.
    static QString shortPieces(const QString& text);
    // Writes audio_word_search and audio_search_words afresh from the rows of audio_search, for
    // a store whose transcripts were indexed before the word index existed.
    static void fillWordIndex(SQLiteDatabase& database);

    // How a search finds its candidate chunks.
    struct Plan {
        enum class Index { words, trigrams, pieces, none } index = Index::none;
        QString match; // the full-text query of that index
    };
    Plan plan(const QStringList& terms);

private:
    FtsTokenizer& wordTokenizer();
    void addWords(int64_t rowID, const Entry& entry);
    static QString wordsText(const Entry& entry);
    // The listed words that contain the term, as the word index must be asked for them; none
    // when the term cannot be answered from words or is contained in too many.
    std::optional<QStringList> wordsContaining(const QString& term);

    SQLiteDatabase& m_database;
    std::unique_ptr<FtsTokenizer> m_wordTokenizer;
    std::optional<SQLiteStatement> m_insertWords;
    std::optional<SQLiteStatement> m_listWord;
    std::optional<SQLiteStatement> m_selectWords;
    QSet<QString> m_removedWords;
    CaptureOrder::RowIDs m_rowIDs{QStringLiteral("audio_search")};
    // Prepared on the first add and reused, for loading many rows through one object.
    std::optional<SQLiteStatement> m_insert;
    std::optional<SQLiteStatement> m_insertPieces;
};

} // namespace pastframe
