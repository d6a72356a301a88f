#include "engine/JsonSettingsFormat.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

namespace pastframe::JsonSettingsFormat {

namespace {

const QString kBytesTag = QStringLiteral("$base64");

QVariant fromJson(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        return value.toVariant(); // qlonglong when integral, else double
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue& member : value.toArray())
            list.append(fromJson(member));
        return list;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.size() == 1 && object.value(kBytesTag).isString())
            return QByteArray::fromBase64(object.value(kBytesTag).toString().toLatin1());
        QVariantMap map;
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), fromJson(it.value()));
        return map;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

std::optional<QJsonValue> toJson(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QJsonValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return QJsonValue(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return QJsonValue(value.toDouble());
    case QMetaType::QString:
        return QJsonValue(value.toString());
    case QMetaType::QByteArray:
        return QJsonObject{{kBytesTag, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QStringList:
        return QJsonArray::fromStringList(value.toStringList());
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& member : value.toList()) {
            auto json = toJson(member);
            if (!json)
                return std::nullopt;
            array.append(*json);
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            auto json = toJson(it.value());
            if (!json)
                return std::nullopt;
            object.insert(it.key(), *json);
        }
        return object;
    }
    default:
        return std::nullopt; // a type this format cannot keep; refuse rather than guess
    }
}

// A reader of one top-level object that gets past mistakes: it finds each member by its quoted name
// and the text of its value by the brackets and quotes around it, and reads that text alone.
class SalvageReader {
public:
    explicit SalvageReader(const QByteArray& text) : m_text(text) {}

    Salvage run() {
        Salvage result;
        skipSpace();
        if (m_position < m_text.size() && m_text[m_position] == '{')
            ++m_position;
        while (m_position < m_text.size()) {
            skipSpaceAndCommas();
            if (m_position >= m_text.size() || m_text[m_position] == '}')
                break;
            const std::optional<QString> name = readName();
            skipSpace();
            if (!name || m_position >= m_text.size() || m_text[m_position] != ':') {
                skipToNextMember();
                continue;
            }
            ++m_position;
            const QByteArray valueText = takeValueText();
            if (const std::optional<QVariant> value = readValue(valueText))
                result.values.insert(*name, *value);
            else
                result.unreadable.append(*name);
        }
        return result;
    }

private:
    void skipSpace() {
        while (m_position < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_position])))
            ++m_position;
    }
    void skipSpaceAndCommas() {
        while (m_position < m_text.size() &&
               (std::isspace(static_cast<unsigned char>(m_text[m_position])) || m_text[m_position] == ','))
            ++m_position;
    }
    // From an opening quote to its closing one, escapes included; the position ends after it.
    qsizetype endOfString(qsizetype from) const {
        for (qsizetype i = from + 1; i < m_text.size(); ++i) {
            if (m_text[i] == '\\')
                ++i;
            else if (m_text[i] == '"')
                return i + 1;
            else if (m_text[i] == '\n')
                return i; // an unclosed name or text ends with its line
        }
        return m_text.size();
    }
    std::optional<QString> readName() {
        if (m_text[m_position] != '"')
            return std::nullopt;
        const qsizetype end = endOfString(m_position);
        const QByteArray quoted = m_text.mid(m_position, end - m_position);
        m_position = end;
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + quoted + "]");
        if (!wrapped.isArray() || !wrapped.array().first().isString())
            return std::nullopt;
        return wrapped.array().first().toString();
    }
    // The text up to the comma or brace that ends the member, with brackets and quotes balanced.
    QByteArray takeValueText() {
        const qsizetype start = m_position;
        qsizetype depth = 0;
        bool holdsText = false;
        while (m_position < m_text.size()) {
            const char c = m_text[m_position];
            if (c == '"') {
                m_position = endOfString(m_position);
                holdsText = true;
                continue;
            }
            if (!std::isspace(static_cast<unsigned char>(c)))
                holdsText = true;
            if (c == '[' || c == '{')
                ++depth;
            else if (c == ']' || c == '}') {
                if (depth == 0)
                    break;
                --depth;
            } else if (c == ',' && depth == 0)
                break;
            else if (c == '\n' && depth == 0 && holdsText && nextLineStartsAMember())
                break; // a missing comma between two members
            ++m_position;
        }
        return m_text.mid(start, m_position - start).trimmed();
    }
    bool nextLineStartsAMember() const {
        qsizetype i = m_position + 1;
        while (i < m_text.size() && (m_text[i] == ' ' || m_text[i] == '\t'))
            ++i;
        if (i >= m_text.size() || m_text[i] != '"')
            return false;
        // Only this line is looked at: every line is then read once, whatever the file holds.
        for (++i; i < m_text.size() && m_text[i] != '\n'; ++i)
            if (m_text[i] == ':')
                return true;
        return false;
    }
    void skipToNextMember() {
        takeValueText();
        if (m_position < m_text.size() && m_text[m_position] != '}')
            ++m_position;
    }
    static std::optional<QVariant> readValue(const QByteArray& text) {
        if (text.isEmpty())
            return std::nullopt;
        // A comma before a closing bracket is the commonest slip of a hand edit.
        for (const QByteArray& candidate : {text, withoutTrailingCommas(text)}) {
            const QJsonDocument wrapped = QJsonDocument::fromJson("[" + candidate + "]");
            if (wrapped.isArray() && wrapped.array().size() == 1) {
                const QVariant value = fromJson(wrapped.array().first());
                if (value.isValid())
                    return value;
            }
        }
        return std::nullopt;
    }
    static QByteArray withoutTrailingCommas(const QByteArray& text) {
        QByteArray result;
        bool inString = false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (inString) {
                result.append(c);
                if (c == '\\' && i + 1 < text.size())
                    result.append(text[++i]);
                else if (c == '"')
                    inString = false;
                continue;
            }
            if (c == '"')
                inString = true;
            if (c == ',') {
                qsizetype next = i + 1;
                while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next])))
                    ++next;
                if (next < text.size() && (text[next] == ']' || text[next] == '}'))
                    continue;
            }
            result.append(c);
        }
        return result;
    }

    const QByteArray& m_text;
    qsizetype m_position = 0;
};

// What valid JSON that is no object holds, in plain words; none when the text is no JSON at all.
std::optional<QString> describeOtherValue(const QByteArray& contents) {
    // Wrapped in an array, since a document on its own may only be an object or an array.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + contents + "]");
    if (!wrapped.isArray() || wrapped.array().size() != 1)
        return std::nullopt;
    switch (wrapped.array().first().type()) {
    case QJsonValue::Array:
        return QStringLiteral("it holds a list, not settings");
    case QJsonValue::Double:
        return QStringLiteral("it holds a number, not settings");
    case QJsonValue::String:
        return QStringLiteral("it holds a text, not settings");
    case QJsonValue::Bool:
        return QStringLiteral("it holds true or false, not settings");
    case QJsonValue::Null:
        return QStringLiteral("it holds null, not settings");
    case QJsonValue::Object:
    case QJsonValue::Undefined:
        break;
    }
    return std::nullopt;
}

QString describeParseError(const QByteArray& contents, const QJsonParseError& error) {
    const qsizetype offset = std::clamp<qsizetype>(error.offset, 0, contents.size());
    const QByteArray before = contents.left(offset);
    const qsizetype line = before.count('\n') + 1;
    const qsizetype column = offset - (before.lastIndexOf('\n') + 1) + 1;
    return QStringLiteral("%1 at line %2, column %3").arg(error.errorString()).arg(line).arg(column);
}

} // namespace

Salvage salvage(const QByteArray& contents) {
    Salvage result = SalvageReader(contents).run();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(contents, &error);
    if (const std::optional<QString> other = document.isObject() ? std::nullopt : describeOtherValue(contents)) {
        result.problem = *other;
        result.isOtherValue = true;
    } else if (error.error != QJsonParseError::NoError)
        result.problem = describeParseError(contents, error);
    return result;
}

std::optional<Members> parse(const QByteArray& contents) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(contents, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    Members members;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QVariant value = fromJson(it.value());
        if (value.isValid())
            members.values.insert(it.key(), value);
        else
            members.withoutValue.append(it.key());
    }
    return members;
}

bool read(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray contents = device.read(kLargestFile + 1);
    if (contents.size() > kLargestFile)
        return false;
    if (contents.trimmed().isEmpty())
        return true;
    std::optional<Members> members = parse(contents);
    if (!members)
        return false;
    map.insert(members->values);
    return true;
}

std::optional<QSettings::SettingsMap> readFile(const QString& path) {
    QFile file(path);
    QSettings::SettingsMap map;
    if (!file.exists())
        return map;
    // Not a pipe or a device: reading one could wait for good, or never end.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || !read(file, map))
        return std::nullopt;
    return map;
}

bool holds(const QSettings::SettingsMap& map, const QString& key, const QVariant& value) {
    const auto stored = map.constFind(key);
    if (stored == map.cend())
        return false;
    const std::optional<QJsonValue> expected = toJson(value);
    return expected && toJson(*stored) == expected;
}

bool write(QIODevice& device, const QSettings::SettingsMap& map) {
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it) {
        auto json = toJson(it.value());
        if (!json)
            return false;
        object.insert(it.key(), *json);
    }
    return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

QSettings::Format format() {
    static const QSettings::Format kFormat =
        QSettings::registerFormat(QStringLiteral("json"), &JsonSettingsFormat::read, &JsonSettingsFormat::write);
    return kFormat;
}

std::unique_ptr<QSettings> open(const QString& path) {
    return std::make_unique<QSettings>(path, format());
}

} // namespace pastframe::JsonSettingsFormat
