#include "timeline/model/TimelineAppColorsFile.h"

#include "engine/base/AppInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtNumeric>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace pastframe {

namespace {

bool isComponent(double value) {
    return std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

// Qt's parser refuses a number too large for a double, which would reject the whole file for one
// bad entry. Such numbers become null, which (like NaN written by other JSON writers) counts as a
// non-finite component below.
QByteArray nullOverflowingNumbers(const QByteArray& json) {
    QByteArray out;
    out.reserve(json.size());
    bool inString = false;
    for (qsizetype i = 0; i < json.size();) {
        const char c = json.at(i);
        if (inString) {
            out.append(c);
            if (c == '\\' && i + 1 < json.size()) {
                out.append(json.at(i + 1));
                i += 2;
                continue;
            }
            inString = c != '"';
            ++i;
            continue;
        }
        if (c == '"') {
            inString = true;
            out.append(c);
            ++i;
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            qsizetype end = i + 1;
            while (end < json.size() &&
                   (std::isdigit(static_cast<unsigned char>(json.at(end))) || json.at(end) == '.' ||
                    json.at(end) == 'e' || json.at(end) == 'E' || json.at(end) == '+' || json.at(end) == '-'))
                ++end;
            const QByteArray token = json.mid(i, end - i);
            double value = 0;
            const auto parsed = std::from_chars(token.constData(), token.constData() + token.size(), value);
            if (parsed.ec == std::errc::result_out_of_range) {
                // Out of range towards zero is a zero; away from it, infinity.
                const qsizetype exponent = std::max(token.indexOf('e'), token.indexOf('E'));
                const bool underflows = exponent >= 0 && exponent + 1 < token.size() && token.at(exponent + 1) == '-';
                out.append(underflows ? QByteArray("0") : QByteArray("null"));
            } else {
                out.append(token);
            }
            i = end;
            continue;
        }
        out.append(c);
        ++i;
    }
    return out;
}

bool isNonFinite(const QJsonValue& value) {
    return value.isNull();
}

} // namespace

TimelineAppColorsFile::TimelineAppColorsFile(std::optional<QString> path) : m_path(std::move(path)) {}

std::optional<QString> TimelineAppColorsFile::defaultPath() {
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) {
        const QString home = QDir::homePath();
        if (home.isEmpty())
            return std::nullopt;
        data = home + QStringLiteral("/.local/share");
    }
    QString folder = AppInfo::bundleIdentifier();
    if (folder.isEmpty())
        folder = QStringLiteral("Pastframe");
    return data + QLatin1Char('/') + folder + QStringLiteral("/TimelineAppColors.json");
}

std::optional<TimelineAppColorTable> TimelineAppColorsFile::read() const {
    if (!m_path)
        return std::nullopt;
    QFile file(*m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decode(file.readAll());
}

std::optional<TimelineAppColorTable> TimelineAppColorsFile::decode(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(nullOverflowingNumbers(json), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    TimelineAppColorTable colors;
    const QJsonObject root = document.object();
    for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
        if (!it.value().isObject())
            return std::nullopt;
        const QJsonObject entry = it.value().toObject();
        const QJsonValue red = entry.value(QLatin1String("red"));
        const QJsonValue green = entry.value(QLatin1String("green"));
        const QJsonValue blue = entry.value(QLatin1String("blue"));
        const QJsonValue source = entry.value(QLatin1String("source"));
        const auto isNumber = [](const QJsonValue& v) { return v.isDouble() || isNonFinite(v); };
        if (!isNumber(red) || !isNumber(green) || !isNumber(blue) || !source.isObject())
            return std::nullopt;
        const QJsonObject sourceObject = source.toObject();
        const QJsonValue appPath = sourceObject.value(QLatin1String("appPath"));
        const QJsonValue modificationTime = sourceObject.value(QLatin1String("modificationTime"));
        const QJsonValue version = sourceObject.value(QLatin1String("version"));
        if (!appPath.isString() ||
            !(modificationTime.isUndefined() || modificationTime.isDouble() || isNonFinite(modificationTime)) ||
            !(version.isUndefined() || version.isString()))
            return std::nullopt;
        StoredTimelineAppColor color;
        color.red = isNonFinite(red) ? qQNaN() : red.toDouble();
        color.green = isNonFinite(green) ? qQNaN() : green.toDouble();
        color.blue = isNonFinite(blue) ? qQNaN() : blue.toDouble();
        // A colour no painter can use would show as black or garbage on every run: leave just it out.
        if (!isComponent(color.red) || !isComponent(color.green) || !isComponent(color.blue))
            continue;
        color.source.appPath = appPath.toString();
        if (modificationTime.isDouble() && std::isfinite(modificationTime.toDouble()))
            color.source.modificationTime = modificationTime.toDouble();
        if (version.isString())
            color.source.version = version.toString();
        colors.insert(it.key(), color);
    }
    return colors;
}

QByteArray TimelineAppColorsFile::encode(const TimelineAppColorTable& colors) {
    QJsonObject root;
    for (auto it = colors.constBegin(); it != colors.constEnd(); ++it) {
        QJsonObject source{{QStringLiteral("appPath"), it->source.appPath}};
        if (it->source.modificationTime)
            source.insert(QStringLiteral("modificationTime"), *it->source.modificationTime);
        if (it->source.version)
            source.insert(QStringLiteral("version"), *it->source.version);
        root.insert(it.key(), QJsonObject{{QStringLiteral("red"), it->red},
                                          {QStringLiteral("green"), it->green},
                                          {QStringLiteral("blue"), it->blue},
                                          {QStringLiteral("source"), source}});
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

void TimelineAppColorsFile::write(const TimelineAppColorTable& colors, quint64 generation) {
    if (!m_path)
        return;
    QMutexLocker locker(&m_writeLock);
    if (generation <= m_writtenGeneration)
        return;
    // The colours name the applications the user ran: owner-only, like the rest of the history.
    const QString folder = QFileInfo(*m_path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder))
            return;
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QSaveFile file(*m_path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Set on the temporary before the rename: QSaveFile would otherwise carry over the mode of a
    // file an older version left readable by all.
    const QByteArray data = encode(colors);
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || file.write(data) != data.size() ||
        !file.commit())
        return;
    m_writtenGeneration = generation;
}

void TimelineAppColorsFile::remove(quint64 generation) {
    if (!m_path)
        return;
    QMutexLocker locker(&m_writeLock);
    m_writtenGeneration = std::max(m_writtenGeneration, generation);
    QFile::remove(*m_path);
}

} // namespace pastframe
