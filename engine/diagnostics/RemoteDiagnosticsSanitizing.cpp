// The vocabulary of the diagnostics layer and the sanitising every value passes before it may
// leave the machine. Pure functions, safe from any thread.
#include "engine/diagnostics/CancellationError.h"
#include "engine/diagnostics/NetworkRequestError.h"
#include "engine/diagnostics/RemoteDiagnostics.h"

#include "engine/base/Error.h"

#include <QTextBoundaryFinder>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace pastframe {

namespace {

constexpr int kMessageLength = 120;
constexpr int kValueLength = 64;

// Words that name private content; a key containing any of them is never reported.
const std::array<QLatin1StringView, 16> kSensitiveWords = {
    QLatin1StringView("app_name"), QLatin1StringView("appname"),    QLatin1StringView("browser"),
    QLatin1StringView("email"),    QLatin1StringView("history"),    QLatin1StringView("image"),
    QLatin1StringView("key"),      QLatin1StringView("license"),    QLatin1StringView("name"),
    QLatin1StringView("path"),     QLatin1StringView("query"),      QLatin1StringView("screenshot"),
    QLatin1StringView("text"),     QLatin1StringView("transcript"), QLatin1StringView("url"),
    QLatin1StringView("window"),
};

// The first `count` user-perceived characters (extended grapheme clusters) of a text.
QString firstCharacters(const QString& text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int end = 0;
    for (int taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = static_cast<int>(next);
    }
    return text.left(end);
}

// Keeps letters, numbers, ".", "_" and "-"; every other character becomes "_". A character is
// judged by its first code point, so a letter with combining marks stays one letter.
QString mapCharacters(const QString& text) {
    QString mapped;
    mapped.reserve(text.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end >= 0; end = finder.toNextBoundary()) {
        const QStringView cluster = QStringView(text).mid(start, end - start);
        start = end;
        if (cluster.isEmpty())
            continue;
        const char32_t first = cluster.toUcs4().value(0);
        if (QChar::isLetterOrNumber(first) || cluster == u"." || cluster == u"_" || cluster == u"-")
            mapped += cluster;
        else
            mapped += u'_';
    }
    return mapped;
}

QString trimSeparators(const QString& text) {
    auto isSeparator = [](QChar c) { return c == u'.' || c == u'_' || c == u'-'; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSeparator(text.at(begin)))
        ++begin;
    while (end > begin && isSeparator(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString demangledTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : type.name());
}

bool isIntegerType(int typeId) {
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// The element count of an array of integers, doubles, booleans or strings; none for any other value.
std::optional<qint64> arrayLength(const QVariant& value) {
    const QMetaType type = value.metaType();
    if (type == QMetaType::fromType<QStringList>())
        return value.toStringList().size();
    if (type == QMetaType::fromType<QList<int>>())
        return value.value<QList<int>>().size();
    if (type == QMetaType::fromType<QList<qint64>>())
        return value.value<QList<qint64>>().size();
    if (type == QMetaType::fromType<QList<double>>())
        return value.value<QList<double>>().size();
    if (type == QMetaType::fromType<QList<bool>>())
        return value.value<QList<bool>>().size();
    if (type == QMetaType::fromType<QVariantList>()) {
        const QVariantList list = value.toList();
        if (list.isEmpty())
            return 0;
        auto kindOf = [](const QVariant& element) {
            const int id = element.typeId();
            if (isIntegerType(id))
                return 1;
            if (id == QMetaType::Double || id == QMetaType::Float)
                return 2;
            if (id == QMetaType::Bool)
                return 3;
            if (id == QMetaType::QString)
                return 4;
            return 0;
        };
        const int kind = kindOf(list.first());
        if (kind == 0)
            return std::nullopt;
        for (const QVariant& element : list)
            if (kindOf(element) != kind)
                return std::nullopt;
        return list.size();
    }
    return std::nullopt;
}

} // namespace

QString RemoteDiagnostics::name(Operation operation) {
    switch (operation) {
    case Operation::appLaunch:
        return QStringLiteral("app.launch");
    case Operation::storageOpen:
        return QStringLiteral("storage.open");
    case Operation::storageLoad:
        return QStringLiteral("storage.load");
    case Operation::storageSaveAudio:
        return QStringLiteral("storage.save_audio");
    case Operation::storageDeleteFrame:
        return QStringLiteral("storage.delete_frame");
    case Operation::storageClearHistory:
        return QStringLiteral("storage.clear_history");
    case Operation::storageFlush:
        return QStringLiteral("storage.flush");
    case Operation::storageShutdown:
        return QStringLiteral("storage.shutdown");
    case Operation::storageUsage:
        return QStringLiteral("storage.usage");
    case Operation::storageRetention:
        return QStringLiteral("storage.retention");
    case Operation::captureWarmUp:
        return QStringLiteral("capture.warm_up");
    case Operation::captureFrame:
        return QStringLiteral("capture.frame");
    case Operation::audioStart:
        return QStringLiteral("audio.start");
    case Operation::audioTranscribe:
        return QStringLiteral("audio.transcribe");
    case Operation::transcriptionModelLoad:
        return QStringLiteral("transcription.model_load");
    case Operation::transcriptionModelDownload:
        return QStringLiteral("transcription.model_download");
    case Operation::transcriptionModelDelete:
        return QStringLiteral("transcription.model_delete");
    case Operation::updaterStart:
        return QStringLiteral("updater.start");
    case Operation::updaterCheck:
        return QStringLiteral("updater.check");
    }
    return QStringLiteral("app.launch");
}

QString RemoteDiagnostics::area(Operation operation) {
    const QStringList pieces = name(operation).split(u'.', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QStringLiteral("app") : pieces.first();
}

int RemoteDiagnostics::failureCode(Operation operation) {
    // Blocks by area, numbered in case order; the four operations nobody reports as failures
    // fill the gaps of their blocks.
    switch (operation) {
    case Operation::appLaunch:
        return 1000;
    case Operation::storageOpen:
        return 2000;
    case Operation::storageLoad:
        return 2001;
    case Operation::storageSaveAudio:
        return 2002;
    case Operation::storageDeleteFrame:
        return 2003;
    case Operation::storageClearHistory:
        return 2004;
    case Operation::storageFlush:
        return 2005;
    case Operation::storageShutdown:
        return 2006;
    case Operation::storageUsage:
        return 2007;
    case Operation::storageRetention:
        return 2008;
    case Operation::captureWarmUp:
        return 3000;
    case Operation::captureFrame:
        return 3001;
    case Operation::audioStart:
        return 3100;
    case Operation::audioTranscribe:
        return 3101;
    case Operation::transcriptionModelLoad:
        return 3200;
    case Operation::transcriptionModelDownload:
        return 3201;
    case Operation::transcriptionModelDelete:
        return 3202;
    case Operation::updaterStart:
        return 5000;
    case Operation::updaterCheck:
        return 5001;
    }
    return 1000;
}

int RemoteDiagnostics::clientSeverity(Level level) {
    return 5 - static_cast<int>(level);
}

QString RemoteDiagnostics::sanitizeMessage(const QString& text) {
    QString line = text;
    line.replace(u'\n', u' ');
    line.replace(u'\r', u' ');
    line = line.trimmed();
    if (line.isEmpty())
        return QStringLiteral("unknown");
    return firstCharacters(line, kMessageLength);
}

QString RemoteDiagnostics::sanitizeValue(const QString& text) {
    const QString value = trimSeparators(mapCharacters(sanitizeMessage(text).toLower()));
    if (value.isEmpty())
        return QStringLiteral("unknown");
    return firstCharacters(value, kValueLength);
}

QString RemoteDiagnostics::sanitizeKey(const QString& key) {
    const QString sanitized = trimSeparators(mapCharacters(key));
    if (sanitized.isEmpty())
        return QStringLiteral("value");
    return firstCharacters(sanitized, kValueLength);
}

bool RemoteDiagnostics::isReportableKey(const QString& key) {
    const QString lowered = key.toLower();
    for (const QLatin1StringView word : kSensitiveWords)
        if (lowered.contains(word))
            return false;
    return true;
}

QVariant RemoteDiagnostics::stringifyValue(const QVariant& value) {
    const int typeId = value.typeId();
    if (typeId == QMetaType::Bool)
        return value.toBool();
    if (isIntegerType(typeId)) {
        if (typeId == QMetaType::ULongLong || typeId == QMetaType::ULong) {
            const qulonglong unsignedValue = value.toULongLong();
            if (unsignedValue > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
                return static_cast<double>(unsignedValue);
        }
        return value.toLongLong();
    }
    if (typeId == QMetaType::Double || typeId == QMetaType::Float)
        return value.toDouble();
    if (typeId == QMetaType::QString)
        return sanitizeMessage(value.toString());
    if (const auto length = arrayLength(value))
        return *length;
    return sanitizeMessage(QString::fromUtf8(value.metaType().name()));
}

DiagnosticData RemoteDiagnostics::sanitizedData(const DiagnosticData& data) {
    DiagnosticData sanitized;
    for (auto entry = data.cbegin(); entry != data.cend(); ++entry) {
        const QString key = sanitizeKey(entry.key());
        if (isReportableKey(key))
            sanitized.insert(key, stringifyValue(entry.value()));
    }
    return sanitized;
}

QString RemoteDiagnostics::errorDomain(const std::exception& error) {
    if (const auto* typed = dynamic_cast<const Error*>(&error))
        return typed->domain();
    return demangledTypeName(typeid(error));
}

int RemoteDiagnostics::errorCode(const std::exception& error) {
    if (const auto* typed = dynamic_cast<const Error*>(&error))
        return typed->code();
    return 0;
}

QString RemoteDiagnostics::reason(const std::exception& error) {
    if (dynamic_cast<const CancellationError*>(&error))
        return QStringLiteral("cancelled");
    if (const auto* network = dynamic_cast<const NetworkRequestError*>(&error))
        return QStringLiteral("url_error_") + QString::number(network->code());
    return sanitizeValue(errorDomain(error));
}

} // namespace pastframe
