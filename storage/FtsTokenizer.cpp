#include "storage/FtsTokenizer.h"

#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteError.h"

#include <sqlite3.h>

#include <vector>

namespace pastframe {
namespace {

fts5_api* engineOf(SQLiteDatabase& database) {
    // The engine hands out its interface only through this statement.
    fts5_api* api = nullptr;
    sqlite3_stmt* raw = nullptr;
    int result = sqlite3_prepare_v2(database.handle(), "SELECT fts5(?1);", -1, &raw, nullptr);
    if (result == SQLITE_OK) {
        sqlite3_bind_pointer(raw, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        result = sqlite3_step(raw);
    }
    sqlite3_finalize(raw);
    if (api == nullptr || api->iVersion < 2)
        throw SQLiteError(SQLiteError::Kind::prepare, result == SQLITE_ROW ? SQLITE_ERROR : result,
                          QStringLiteral("The full-text engine is not available"));
    return api;
}

int flagsOf(FtsTokenizer::Purpose purpose) {
    switch (purpose) {
    case FtsTokenizer::Purpose::document:
        return FTS5_TOKENIZE_DOCUMENT;
    case FtsTokenizer::Purpose::query:
        return FTS5_TOKENIZE_QUERY;
    case FtsTokenizer::Purpose::prefixQuery:
        return FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX;
    }
    return FTS5_TOKENIZE_DOCUMENT;
}

} // namespace

FtsTokenizer::FtsTokenizer(SQLiteDatabase& database, const QStringList& arguments)
    : m_methods(std::make_unique<fts5_tokenizer>()) {
    if (arguments.isEmpty())
        throw SQLiteError(SQLiteError::Kind::prepare, SQLITE_MISUSE, QStringLiteral("No tokenizer named"));
    fts5_api* api = engineOf(database);
    const QByteArray name = arguments.first().toUtf8();
    void* userData = nullptr;
    int result = api->xFindTokenizer(api, name.constData(), &userData, m_methods.get());
    if (result == SQLITE_OK) {
        std::vector<QByteArray> storage;
        std::vector<const char*> rest;
        for (qsizetype i = 1; i < arguments.size(); ++i)
            storage.push_back(arguments[i].toUtf8());
        for (const QByteArray& argument : storage)
            rest.push_back(argument.constData());
        result = m_methods->xCreate(userData, rest.data(), int(rest.size()), &m_instance);
    }
    if (result != SQLITE_OK || m_instance == nullptr)
        throw SQLiteError(SQLiteError::Kind::prepare, result == SQLITE_OK ? SQLITE_ERROR : result,
                          QStringLiteral("The tokenizer %1 could not be made").arg(arguments.join(QLatin1Char(' '))));
}

FtsTokenizer::~FtsTokenizer() {
    if (m_instance != nullptr)
        m_methods->xDelete(m_instance);
}

QStringList FtsTokenizer::tokens(const QString& text, Purpose purpose) const {
    const QByteArray bytes = text.toUtf8();
    QStringList tokens;
    const auto collect = [](void* context, int, const char* token, int length, int, int) -> int {
        static_cast<QStringList*>(context)->append(QString::fromUtf8(token, length));
        return SQLITE_OK;
    };
    const int result =
        m_methods->xTokenize(m_instance, &tokens, flagsOf(purpose), bytes.constData(), int(bytes.size()), collect);
    if (result != SQLITE_OK)
        throw SQLiteError(SQLiteError::Kind::step, result, QStringLiteral("The text could not be tokenized"));
    return tokens;
}

} // namespace pastframe
