#include "capture/FirefoxPrefs.h"

#include <QString>
#include <optional>

namespace pastframe::FirefoxPrefs {

namespace {

enum class ValueKind { isTrue, isFalse, other };

struct Statement {
    QByteArray name;
    ValueKind value = ValueKind::other;
};

// Reads the statements of a preference file one by one; nullopt from `next` at a syntax error.
class StatementReader {
public:
    explicit StatementReader(const QByteArray& text) : m_text(text) {
        if (m_text.startsWith("\xEF\xBB\xBF"))
            m_at = 3;
    }

    qsizetype position() const { return m_at; }
    // False at a comment that never ends.
    bool skipSpaceAndComments() {
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++m_at;
            } else if (c == '#' || (c == '/' && peek(1) == '/')) {
                while (m_at < m_text.size() && m_text[m_at] != '\n' && m_text[m_at] != '\r')
                    ++m_at;
            } else if (c == '/' && peek(1) == '*') {
                const qsizetype end = m_text.indexOf("*/", m_at + 2);
                if (end < 0)
                    return false;
                m_at = end + 2;
            } else {
                return true;
            }
        }
        return true;
    }
    bool atEnd() const { return m_at >= m_text.size(); }

    // The statement starting here (after spaces and comments).
    std::optional<Statement> next() {
        const QByteArray keyword = identifier();
        if (keyword != "pref" && keyword != "user_pref" && keyword != "sticky_pref")
            return std::nullopt;
        Statement statement;
        if (!punctuation('('))
            return std::nullopt;
        std::optional<QByteArray> name = string();
        if (!name || !punctuation(','))
            return std::nullopt;
        statement.name = std::move(*name);
        if (!skipSpaceAndComments())
            return std::nullopt;
        const QByteArray word = identifier();
        if (word == "true") {
            statement.value = ValueKind::isTrue;
        } else if (word == "false") {
            statement.value = ValueKind::isFalse;
        } else if (!word.isEmpty() || !(number() || string())) {
            return std::nullopt;
        }
        // Attributes: `pref("name", value, locked)`.
        while (punctuation(',')) {
            if (!skipSpaceAndComments() || identifier().isEmpty())
                return std::nullopt;
        }
        if (!punctuation(')') || !punctuation(';'))
            return std::nullopt;
        return statement;
    }

private:
    char peek(qsizetype ahead) const { return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : '\0'; }

    bool punctuation(char wanted) {
        if (!skipSpaceAndComments() || peek(0) != wanted)
            return false;
        ++m_at;
        return true;
    }

    QByteArray identifier() {
        const qsizetype start = m_at;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            if (!letter && !(m_at > start && c >= '0' && c <= '9'))
                break;
            ++m_at;
        }
        return m_text.mid(start, m_at - start);
    }

    bool number() {
        qsizetype at = m_at;
        if (peek(0) == '-' || peek(0) == '+')
            ++at;
        const qsizetype digits = at;
        while (at < m_text.size() && m_text[at] >= '0' && m_text[at] <= '9')
            ++at;
        if (at == digits)
            return false;
        m_at = at;
        return true;
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // A quoted string with its escapes decoded: a name may be written with escapes too.
    std::optional<QByteArray> string() {
        if (!skipSpaceAndComments())
            return std::nullopt;
        const char quote = peek(0);
        if (quote != '"' && quote != '\'')
            return std::nullopt;
        ++m_at;
        QByteArray value;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == quote)
                return value;
            if (c != '\\') {
                value += c;
                continue;
            }
            if (m_at >= m_text.size())
                return std::nullopt;
            const char escaped = m_text[m_at++];
            const int digits = escaped == 'x' ? 2 : escaped == 'u' ? 4 : 0;
            if (digits == 0) {
                value += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped;
                continue;
            }
            uint32_t code = 0;
            for (int i = 0; i < digits; ++i) {
                const int digit = hexValue(peek(0));
                if (digit < 0)
                    return std::nullopt;
                code = code * 16 + uint32_t(digit);
                ++m_at;
            }
            value += QString(QChar(char16_t(code))).toUtf8();
        }
        return std::nullopt;
    }

    const QByteArray& m_text;
    qsizetype m_at = 0;
};

} // namespace

Setting booleanSetting(const QByteArray& text, QByteArrayView name) {
    StatementReader reader(text);
    Setting setting = Setting::unset;
    for (;;) {
        const qsizetype start = reader.position();
        if (!reader.skipSpaceAndComments())
            return text.indexOf(name, start) >= 0 ? Setting::unclear : setting;
        if (reader.atEnd())
            return setting;
        const qsizetype statementStart = reader.position();
        const std::optional<Statement> statement = reader.next();
        if (!statement)
            return text.indexOf(name, statementStart) >= 0 ? Setting::unclear : setting;
        if (statement->name == name)
            setting = statement->value == ValueKind::isTrue    ? Setting::on
                      : statement->value == ValueKind::isFalse ? Setting::off
                                                               : Setting::unclear;
    }
}

} // namespace pastframe::FirefoxPrefs
