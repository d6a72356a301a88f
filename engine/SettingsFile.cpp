#include "engine/SettingsFile.h"

#include "engine/JsonSettingsFormat.h"
#include "engine/SettingsValueRules.h"
#include "engine/base/AppLogger.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QTemporaryFile>
#include <algorithm>

namespace pastframe::SettingsFile {

namespace {

using Kind = SettingsFileDamage::Kind;

const QString kRetentionPeriodKey = QStringLiteral("retentionPeriod");
const QString kExclusionsKey = QStringLiteral("blacklistedBundleIdentifiers");
const QString kOnboardingKey = QStringLiteral("onboardingCompleted");
const QString kHeldKey = QStringLiteral("heldUntilConfirmed");

constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString lastGoodCopyPath(const QString& path) {
    return path + QStringLiteral(".last-good");
}

// Keeps only what the start-up read would take.
QSettings::SettingsMap withItsType(QSettings::SettingsMap values, QStringList* dropped = nullptr) {
    for (auto it = values.begin(); it != values.end();) {
        if (SettingsValueRules::hasItsType(it.key(), it.value())) {
            ++it;
            continue;
        }
        if (dropped)
            dropped->append(it.key());
        it = values.erase(it);
    }
    return values;
}

std::optional<QSettings::SettingsMap> readLastGoodCopy(const QString& path) {
    const QString copy = lastGoodCopyPath(path);
    if (!QFileInfo(copy).isFile())
        return std::nullopt;
    std::optional<QSettings::SettingsMap> map = JsonSettingsFormat::readFile(copy);
    if (!map)
        return std::nullopt;
    return withItsType(std::move(*map));
}

QStringList textsOf(const QVariant& value) {
    QStringList texts;
    for (const QVariant& member : value.toList())
        if (member.typeId() == QMetaType::QString)
            texts.append(member.toString());
    return texts;
}

QStringList knownKeysIn(const QSettings::SettingsMap& values) {
    QStringList keys;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (SettingsValueRules::knownKeys().contains(it.key()))
            keys.append(it.key());
    return keys;
}

QString quotedList(const QStringList& keys) {
    QStringList quoted;
    for (const QString& key : keys)
        quoted.append(QLatin1Char('"') + key + QLatin1Char('"'));
    return quoted.join(QStringLiteral(", "));
}

QStringList without(QStringList keys, const QStringList& others) {
    for (const QString& key : others)
        keys.removeAll(key);
    return keys;
}

// What the file holds, read as the start reads it.
struct Reading {
    // None: the file reads, and every setting in it is of its type.
    std::optional<Kind> damage;
    QString problem;
    QByteArray contents;
    // What could be read, and the settings whose value could not.
    QSettings::SettingsMap values;
    QStringList unreadable;
};

Reading readSettings(const QString& path) {
    Reading reading;
    const QFileInfo info(path);
    if (!info.exists()) {
        reading.damage = Kind::missing;
        reading.problem = QStringLiteral("the file is missing");
        return reading;
    }
    if (!info.isFile()) {
        reading.damage = Kind::notAFile;
        reading.problem =
            info.isDir() ? QStringLiteral("a folder stands in its place") : QStringLiteral("it is not a regular file");
        return reading;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        reading.damage = Kind::notReadable;
        reading.problem = QStringLiteral("it cannot be opened (%1)").arg(file.errorString());
        return reading;
    }
    reading.contents = file.read(JsonSettingsFormat::kLargestFile + 1);
    if (reading.contents.size() > JsonSettingsFormat::kLargestFile) {
        reading.damage = Kind::garbled;
        reading.problem =
            QStringLiteral("at %1 it is far larger than a settings file")
                .arg(QLocale::c().formattedDataSize(std::max(info.size(), qint64(reading.contents.size())), 1,
                                                    QLocale::DataSizeTraditionalFormat));
        return reading;
    }
    if (reading.contents.trimmed().isEmpty()) {
        reading.damage = Kind::empty;
        reading.problem = QStringLiteral("the file is empty");
        return reading;
    }
    if (std::optional<JsonSettingsFormat::Members> members = JsonSettingsFormat::parse(reading.contents)) {
        for (const QString& key : members->withoutValue)
            if (SettingsValueRules::knownKeys().contains(key))
                reading.unreadable.append(key);
        reading.values = withItsType(std::move(members->values), &reading.unreadable);
        if (!reading.unreadable.isEmpty()) {
            reading.damage = Kind::wrongType;
            reading.problem =
                (reading.unreadable.size() == 1 ? QStringLiteral("the value of %1 is of the wrong type")
                                                : QStringLiteral("the values of %1 are of the wrong type"))
                    .arg(quotedList(reading.unreadable));
        } else if (knownKeysIn(reading.values).isEmpty()) {
            reading.damage = Kind::noSettings;
            reading.problem = QStringLiteral("the file holds none of the settings");
        }
        return reading;
    }
    JsonSettingsFormat::Salvage salvaged = JsonSettingsFormat::salvage(reading.contents);
    // Of members whose value could not be read only the settings count: random bytes can look like
    // names of anything.
    for (const QString& key : salvaged.unreadable)
        if (SettingsValueRules::knownKeys().contains(key))
            reading.unreadable.append(key);
    reading.values = withItsType(std::move(salvaged.values), &reading.unreadable);
    if (knownKeysIn(reading.values).isEmpty() && reading.unreadable.isEmpty()) {
        // Nothing says this ever was a settings file: it is lost whole, not one slip in it.
        reading.damage = Kind::garbled;
        reading.problem = salvaged.isOtherValue
                              ? salvaged.problem
                              : QStringLiteral("nothing in it reads as a setting (%1)").arg(salvaged.problem);
        reading.values.clear();
        return reading;
    }
    reading.damage = Kind::mistake;
    reading.problem = salvaged.problem;
    return reading;
}

// Whether the file now holds every one of `values`.
bool holdsAll(const QString& path, const QSettings::SettingsMap& values) {
    const std::optional<QSettings::SettingsMap> onDisk = JsonSettingsFormat::readFile(path);
    if (!onDisk)
        return false;
    return std::all_of(values.keyValueBegin(), values.keyValueEnd(), [&](const auto& member) {
        return JsonSettingsFormat::holds(*onDisk, member.first, member.second);
    });
}

} // namespace

void keepLastGoodCopy(const QString& path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray contents = file.read(JsonSettingsFormat::kLargestFile + 1);
    if (contents.trimmed().isEmpty() || contents.size() > JsonSettingsFormat::kLargestFile)
        return;
    QSaveFile copy(lastGoodCopyPath(path));
    if (!copy.open(QIODevice::WriteOnly))
        return;
    copy.setPermissions(kOwnerOnly);
    copy.write(contents);
    copy.commit();
}

std::optional<QString> writeObstacle(const QString& path) {
    const QFileInfo file(path);
    if (file.exists() && file.isDir())
        return QStringLiteral("a folder stands in its place");
    if (file.exists() && !file.isFile())
        return QStringLiteral("it is not a regular file");
    QFileInfo folder(file.absolutePath());
    while (!folder.exists() && folder.absolutePath() != folder.absoluteFilePath())
        folder = QFileInfo(folder.absolutePath());
    if (folder.exists() && !folder.isDir())
        return QStringLiteral("%1 is a file, not a folder").arg(folder.absoluteFilePath());
    if (folder.absoluteFilePath() != file.absolutePath())
        return QStringLiteral("its folder %1 does not exist").arg(file.absolutePath());
    // The two steps a save takes: a new file beside it, and the file itself opened for writing.
    QTemporaryFile beside(file.absolutePath() + QStringLiteral("/.settings-XXXXXX"));
    if (!beside.open())
        return QStringLiteral("no file can be made in %1 (%2)").arg(file.absolutePath(), beside.errorString());
    if (file.exists()) {
        QFile existing(path);
        if (!existing.open(QIODevice::ReadWrite))
            return existing.errorString();
    }
    return std::nullopt;
}

std::unique_ptr<QSettings> open(const QString& path, EarlierHistory history,
                                std::optional<SettingsFileDamage>* damage) {
    Reading reading = readSettings(path);
    const bool historyKept = history == EarlierHistory::kept;
    const bool ranBefore = historyKept || QFileInfo::exists(lastGoodCopyPath(path));
    const std::optional<QSettings::SettingsMap> lastGood = readLastGoodCopy(path);
    const auto marked = [](const QSettings::SettingsMap& values) {
        return SettingsValueRules::asBool(values.value(SettingsValueRules::everySettingWrittenKey())).value_or(false);
    };
    const bool writesEverySetting = marked(reading.values) || (lastGood && marked(*lastGood));
    const bool wholeFileLost = reading.damage && SettingsFileDamage::isWholeFileLost(*reading.damage);
    // What waited for the user when the file was written is left out of it until the user answers:
    // not lost again.
    const QStringList heldBefore = textsOf(reading.values.value(kHeldKey));
    // This version writes every setting from its first start on: its file, read without one of
    // them, lost it, and the default could delete history or record what the user excluded. So did
    // a file that does not read whole, with the mark or without it: the mark may have been in what
    // is gone. A file of an earlier version that reads holds only what was changed.
    QStringList absent;
    if (ranBefore && !wholeFileLost && (writesEverySetting || reading.damage == Kind::mistake))
        absent = without(
            without(without(SettingsValueRules::alwaysWrittenKeys(), reading.values.keys()), reading.unreadable),
            heldBefore);
    if (!reading.damage && !absent.isEmpty()) {
        reading.damage = Kind::missingSettings;
        reading.problem = (absent.size() == 1 ? QStringLiteral("%1 is missing") : QStringLiteral("%1 are missing"))
                              .arg(quotedList(absent));
    }
    // Beside a history, whatever the file is, no start deletes by a period it does not hold nor
    // records without the exclusions it does not hold: an earlier version's file that lacks them
    // cannot be told from one that lost them. (Earlier versions had the same defaults: the rest of
    // such a file is read as they read it.)
    QStringList unsaid;
    if (historyKept && !wholeFileLost) {
        for (const QString& key : {kRetentionPeriodKey, kExclusionsKey})
            if (!reading.values.contains(key) && !reading.unreadable.contains(key) && !absent.contains(key) &&
                !heldBefore.contains(key))
                unsaid.append(key);
    }
    if (!reading.damage && !unsaid.isEmpty()) {
        reading.damage = Kind::unsaid;
        reading.problem = QStringLiteral("it does not hold %1").arg(quotedList(unsaid));
    }
    // Without an earlier run, a missing, empty or ill-typed file is a new install's: read by the
    // type rules, with nothing to make good. A file that cannot be read at all is put aside
    // whatever the history, since QSettings would never write over it.
    const bool damaged =
        reading.damage && (ranBefore || *reading.damage == Kind::mistake || *reading.damage == Kind::garbled ||
                           *reading.damage == Kind::notAFile || *reading.damage == Kind::notReadable);
    if (!damaged) {
        auto settings = JsonSettingsFormat::open(path);
        if (!reading.damage)
            keepLastGoodCopy(path);
        return settings;
    }

    // A setting left at its default here could delete history (a shorter retention period), record
    // what the user excluded, or show the set-up again: what can be read stays, the rest comes
    // from the last good copy, and what matters and was lost waits for the user.
    const Kind kind = *reading.damage;
    SettingsFileDamage report;
    report.kind = kind;
    report.path = path;
    report.problem = reading.problem;
    report.recovered = knownKeysIn(reading.values);
    const QStringList notInFile = report.isWholeFileLost()
                                      ? SettingsValueRules::alwaysWrittenKeys()
                                      : reading.unreadable + without(absent, reading.unreadable) + unsaid;
    // Of a file that reads and only does not say these, the copy gives only these: the rest is
    // read as earlier versions read it.
    QSettings::SettingsMap merged;
    if (lastGood && kind == Kind::unsaid) {
        for (const QString& key : notInFile)
            if (lastGood->contains(key))
                merged.insert(key, lastGood->value(key));
    } else if (lastGood) {
        merged = *lastGood;
    }
    for (auto it = reading.values.cbegin(); it != reading.values.cend(); ++it)
        merged.insert(it.key(), it.value());
    for (const QString& key : notInFile) {
        if (lastGood && lastGood->contains(key))
            report.fromLastGoodCopy.append(key);
        else
            report.lost.append(key);
    }
    // An application excluded in either stays excluded.
    if (lastGood && lastGood->contains(kExclusionsKey) && reading.values.contains(kExclusionsKey)) {
        QStringList both = textsOf(lastGood->value(kExclusionsKey)) + textsOf(reading.values.value(kExclusionsKey));
        both.removeDuplicates();
        merged.insert(kExclusionsKey, both);
    }
    const auto mentioned = [&](const QString& key) {
        return reading.contents.contains(QByteArray('"' + key.toUtf8() + '"')) || (lastGood && lastGood->contains(key));
    };
    QStringList held = textsOf(merged.value(kHeldKey));
    // The retention period the file held is the user's word; an older copy's might be longer or
    // shorter than what they chose since, so only the file's own value is acted on. Beside a
    // history nothing else is, whatever the file was.
    if (!reading.values.contains(kRetentionPeriodKey) && (historyKept || mentioned(kRetentionPeriodKey)))
        held.append(kRetentionPeriodKey);
    // The copy's exclusions are the user's list as last saved.
    if (!merged.contains(kExclusionsKey) && (historyKept || mentioned(kExclusionsKey)))
        held.append(kExclusionsKey);
    // What waited for the user is not known: everything that can wait does.
    if (reading.unreadable.contains(kHeldKey))
        held << kRetentionPeriodKey << kExclusionsKey;
    held.removeDuplicates();
    if (!held.isEmpty())
        merged.insert(kHeldKey, held);
    report.lost.removeAll(kHeldKey);
    report.fromLastGoodCopy.removeAll(kHeldKey);
    // A history is there, so set-up was done. A file that reads and lacks it only because an
    // earlier version left it out is read as that version read it.
    if (historyKept && !merged.contains(kOnboardingKey) && kind != Kind::unsaid) {
        merged.insert(kOnboardingKey, true);
        report.setUpTakenAsDone = true;
        report.lost.removeAll(kOnboardingKey);
    }

    if (kind == Kind::mistake || kind == Kind::wrongType || kind == Kind::garbled || kind == Kind::notAFile ||
        kind == Kind::notReadable) {
        const QString aside = path + QStringLiteral(".unreadable");
        if (QFileInfo(aside).isFile())
            QFile::remove(aside);
        if (QFile::rename(path, aside)) {
            report.keptAt = aside;
            if (QFileInfo(aside).isFile())
                QFile::setPermissions(aside, kOwnerOnly);
        }
    }
    auto settings = JsonSettingsFormat::open(path);
    for (auto it = merged.cbegin(); it != merged.cend(); ++it)
        settings->setValue(it.key(), it.value());
    settings->sync();
    if (QFileInfo(path).isFile())
        QFile::setPermissions(path, kOwnerOnly);
    if (!holdsAll(path, merged))
        report.unsaved = writeObstacle(path).value_or(QStringLiteral("the file could not be written"));
    qCWarning(AppLogger::appLifecycle(),
              "Settings file is not as the program left it (%s)%s; %lld settings read from it, %lld from the last "
              "good copy, %lld lost",
              qUtf8Printable(report.problem), report.keptAt.isEmpty() ? "" : ", kept aside",
              qlonglong(report.recovered.size()), qlonglong(report.fromLastGoodCopy.size()),
              qlonglong(report.lost.size()));
    if (report.unsaved)
        qCWarning(AppLogger::appLifecycle(), "Settings could not be saved to %s: %s", qUtf8Printable(path),
                  qUtf8Printable(*report.unsaved));
    if (damage)
        *damage = std::move(report);
    return settings;
}

} // namespace pastframe::SettingsFile
