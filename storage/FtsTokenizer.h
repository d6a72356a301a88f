#pragma once

#include <QString>
#include <QStringList>
#include <memory>

struct Fts5Tokenizer;
struct fts5_tokenizer;

namespace pastframe {

class SQLiteDatabase;

// One instance of a tokenizer of the connection's full-text engine, so that the program can see
// the very tokens an index holds or a query asks for. Throws SQLiteError when the engine or the
// tokenizer is not there.
class FtsTokenizer {
public:
    enum class Purpose {
        document,    // as a row's text is indexed
        query,       // as a quoted string of a query is looked up
        prefixQuery, // as the quoted string of a prefix query ("..."*) is looked up
    };

    // `arguments` as the tokenize= option of a table gives them, e.g. {"porter", "unicode61"}.
    FtsTokenizer(SQLiteDatabase& database, const QStringList& arguments);
    ~FtsTokenizer();
    FtsTokenizer(const FtsTokenizer&) = delete;
    FtsTokenizer& operator=(const FtsTokenizer&) = delete;

    // The tokens of the text in order, repeats included.
    QStringList tokens(const QString& text, Purpose purpose) const;

private:
    std::unique_ptr<fts5_tokenizer> m_methods;
    Fts5Tokenizer* m_instance = nullptr;
};

} // namespace pastframe
