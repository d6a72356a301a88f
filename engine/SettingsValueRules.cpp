#include "engine/SettingsValueRules.h"

#include <QHash>

namespace pastframe::SettingsValueRules {

namespace {

bool isIntegerType(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

enum class Rule { boolean, integer, text, data, textArray };

const QHash<QString, Rule>& rules() {
    static const QHash<QString, Rule> kRules{
        {QStringLiteral("includeCursor"), Rule::boolean},
        {QStringLiteral("duplicateTolerance"), Rule::integer},
        {QStringLiteral("onboardingCompleted"), Rule::boolean},
        {QStringLiteral("recordScreenEnabled"), Rule::boolean},
        {QStringLiteral("recordAudioEnabled"), Rule::boolean},
        {QStringLiteral("recordSystemAudio"), Rule::boolean},
        {QStringLiteral("recordMicrophone"), Rule::boolean},
        {QStringLiteral("selectedMicrophoneDeviceUID"), Rule::text},
        {QStringLiteral("transcriptionModel"), Rule::text},
        {QStringLiteral("recordOnBattery"), Rule::boolean},
        {QStringLiteral("notifyWhenCapturePausesOnBattery"), Rule::boolean},
        {QStringLiteral("excludePrivateBrowsing"), Rule::boolean},
        {QStringLiteral("excludePasswordManagers"), Rule::boolean},
        {QStringLiteral("blacklistedBundleIdentifiers"), Rule::textArray},
        {QStringLiteral("retentionPeriod"), Rule::text},
        {QStringLiteral("timelineToggleShortcut"), Rule::data},
        {QStringLiteral("requireBiometricUnlockForTimeline"), Rule::boolean},
        {QStringLiteral("heldUntilConfirmed"), Rule::textArray},
    };
    return kRules;
}

} // namespace

std::optional<bool> asBool(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (isIntegerType(value) && (value.toLongLong() == 0 || value.toLongLong() == 1))
        return value.toLongLong() == 1;
    return std::nullopt;
}

std::optional<qint64> asInteger(const QVariant& value) {
    if (isIntegerType(value))
        return value.toLongLong();
    return std::nullopt;
}

std::optional<QString> asText(const QVariant& value) {
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    if (isIntegerType(value))
        return QString::number(value.toLongLong());
    if (value.typeId() == QMetaType::Double)
        return QString::number(value.toDouble());
    return std::nullopt;
}

std::optional<QByteArray> asData(const QVariant& value) {
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    return std::nullopt;
}

std::optional<QStringList> asTextArray(const QVariant& value) {
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList texts;
    for (const QVariant& member : value.toList()) {
        if (member.typeId() != QMetaType::QString)
            return std::nullopt;
        texts.append(member.toString());
    }
    return texts;
}

const QStringList& knownKeys() {
    static const QStringList kKeys = rules().keys();
    return kKeys;
}

const QStringList& alwaysWrittenKeys() {
    static const QStringList kKeys = [] {
        QStringList keys = knownKeys();
        keys.removeAll(QStringLiteral("selectedMicrophoneDeviceUID"));
        keys.removeAll(QStringLiteral("heldUntilConfirmed"));
        keys.sort();
        return keys;
    }();
    return kKeys;
}

const QString& everySettingWrittenKey() {
    static const QString kKey = QStringLiteral("everySettingWritten");
    return kKey;
}

bool hasItsType(const QString& key, const QVariant& value) {
    const auto rule = rules().constFind(key);
    if (rule == rules().cend())
        return true;
    switch (*rule) {
    case Rule::boolean:
        return asBool(value).has_value();
    case Rule::integer:
        return asInteger(value).has_value();
    case Rule::text:
        return asText(value).has_value();
    case Rule::data:
        return asData(value).has_value();
    case Rule::textArray:
        return asTextArray(value).has_value();
    }
    return false;
}

} // namespace pastframe::SettingsValueRules
