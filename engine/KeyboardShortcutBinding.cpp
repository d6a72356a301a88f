#include "engine/KeyboardShortcutBinding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QStringList>
#include <cmath>

namespace pastframe {

namespace {

// Keysyms of the modifier keys themselves (X11 keysymdef.h): Shift_L .. Hyper_R, the ISO
// level and group shifts and locks, Mode_switch and Num_Lock.
bool isModifierKeysym(uint32_t keysym) {
    return (keysym >= 0xFFE1 && keysym <= 0xFFEE) || (keysym >= 0xFE01 && keysym <= 0xFE0F) || keysym == 0xFF7E ||
           keysym == 0xFF7F;
}

} // namespace

KeyboardShortcutBinding KeyboardShortcutBinding::defaultBinding() {
    return KeyboardShortcutBinding{0x20, kControl | kShift, QStringLiteral("Space")};
}

std::optional<KeyboardShortcutBinding>
KeyboardShortcutBinding::fromKeyPress(uint32_t keysym, Qt::KeyboardModifiers modifiers, const QString& text) {
    const auto flags = static_cast<uint32_t>(modifiers.toInt());
    if ((flags & kInterpretedModifiers) == 0)
        return std::nullopt;
    if (keysym == 0 || keysym > kMaximumKeysym || isModifierKeysym(keysym))
        return std::nullopt;
    return KeyboardShortcutBinding{keysym, flags & kStoredModifiers, keyDisplayFor(keysym, text)};
}

std::optional<KeyboardShortcutBinding> KeyboardShortcutBinding::fromKeyEvent(const QKeyEvent& event) {
    return fromKeyPress(event.nativeVirtualKey(), event.modifiers(), event.text());
}

std::optional<QString> KeyboardShortcutBinding::keyName(uint32_t keysym) {
    switch (keysym) {
    case 0xFF0D: // Return
    case 0xFF8D: // KP_Enter
        return QStringLiteral("Return");
    case 0xFF09: // Tab
    case 0xFE20: // ISO_Left_Tab, what Shift+Tab sends
        return QStringLiteral("Tab");
    case 0x0020:
        return QStringLiteral("Space");
    case 0xFF08:
        return QStringLiteral("Backspace");
    case 0xFF1B:
        return QStringLiteral("Escape");
    case 0xFFFF:
        return QStringLiteral("Delete");
    case 0xFF63:
        return QStringLiteral("Insert");
    case 0xFF50:
        return QStringLiteral("Home");
    case 0xFF57:
        return QStringLiteral("End");
    case 0xFF55:
        return QStringLiteral("Page Up");
    case 0xFF56:
        return QStringLiteral("Page Down");
    case 0xFF51:
        return QString(QChar(0x2190));
    case 0xFF53:
        return QString(QChar(0x2192));
    case 0xFF54:
        return QString(QChar(0x2193));
    case 0xFF52:
        return QString(QChar(0x2191));
    default:
        break;
    }
    if (keysym >= 0xFFBE && keysym <= 0xFFC9) // F1 .. F12
        return QStringLiteral("F%1").arg(keysym - 0xFFBE + 1);
    return std::nullopt;
}

QString KeyboardShortcutBinding::keyDisplayFor(uint32_t keysym, const QString& text) {
    if (auto name = keyName(keysym))
        return *name;
    // With Ctrl held, Qt's text is a control character; the keysym of a printable ASCII key is
    // its character, so prefer that.
    QString characters = text;
    if (keysym >= 0x21 && keysym <= 0x7E)
        characters = QString(QChar(char16_t(keysym)));
    if (characters.isEmpty() || characters.at(0).unicode() >= 128 || characters.at(0).unicode() < 0x20)
        return QStringLiteral("Key %1").arg(keysym);
    return characters.toUpper();
}

QString KeyboardShortcutBinding::displayString() const {
    QStringList parts;
    if (modifierFlags & kControl)
        parts << QStringLiteral("Ctrl");
    if (modifierFlags & kAlt)
        parts << QStringLiteral("Alt");
    if (modifierFlags & kMeta)
        parts << QStringLiteral("Super");
    if (modifierFlags & kShift)
        parts << QStringLiteral("Shift");
    parts << keyDisplay;
    return parts.join(QLatin1Char('+'));
}

uint16_t KeyboardShortcutBinding::x11ModifierMask() const {
    uint16_t mask = 0;
    if (modifierFlags & kShift)
        mask |= kX11ShiftMask;
    if (modifierFlags & kControl)
        mask |= kX11ControlMask;
    if (modifierFlags & kAlt)
        mask |= kX11Mod1Mask;
    if (modifierFlags & kMeta)
        mask |= kX11Mod4Mask;
    return mask;
}

QByteArray KeyboardShortcutBinding::toJSON() const {
    // Written by hand so the members keep their documented order (QJsonObject sorts them).
    const QByteArray display = QJsonDocument(QJsonArray{keyDisplay}).toJson(QJsonDocument::Compact);
    return QByteArrayLiteral("{\"keyCode\":") + QByteArray::number(keyCode) + QByteArrayLiteral(",\"modifierFlags\":") +
           QByteArray::number(modifierFlags) + QByteArrayLiteral(",\"keyDisplay\":") +
           display.mid(1, display.size() - 2) + QByteArrayLiteral("}");
}

namespace {

using DecodingCase = KeyboardShortcutDecodingError::Case;

QJsonValue requiredMember(const QJsonObject& object, const QString& name) {
    const auto found = object.constFind(name);
    if (found == object.constEnd())
        throw KeyboardShortcutDecodingError(DecodingCase::missingMember, name);
    return *found;
}

uint32_t unsignedMember(const QJsonObject& object, const QString& name, uint32_t minimum, uint32_t maximum) {
    const QJsonValue value = requiredMember(object, name);
    if (!value.isDouble())
        throw KeyboardShortcutDecodingError(DecodingCase::wrongType, name);
    const double number = value.toDouble();
    if (std::floor(number) != number || number < minimum || number > maximum)
        throw KeyboardShortcutDecodingError(DecodingCase::valueOutOfRange, name);
    return static_cast<uint32_t>(number);
}

} // namespace

KeyboardShortcutBinding KeyboardShortcutBinding::fromJSON(const QByteArray& json) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw KeyboardShortcutDecodingError(DecodingCase::notJSON, {});
    if (!document.isObject())
        throw KeyboardShortcutDecodingError(DecodingCase::notAnObject, {});
    const QJsonObject object = document.object();
    KeyboardShortcutBinding binding;
    binding.keyCode = unsignedMember(object, QStringLiteral("keyCode"), 1, kMaximumKeysym);
    binding.modifierFlags = unsignedMember(object, QStringLiteral("modifierFlags"), 0, UINT32_MAX);
    const QJsonValue display = requiredMember(object, QStringLiteral("keyDisplay"));
    if (!display.isString())
        throw KeyboardShortcutDecodingError(DecodingCase::wrongType, QStringLiteral("keyDisplay"));
    binding.keyDisplay = display.toString();
    return binding;
}

QString KeyboardShortcutDecodingError::description() const {
    switch (m_case) {
    case Case::notJSON:
        return QStringLiteral("The stored shortcut is not valid JSON.");
    case Case::notAnObject:
        return QStringLiteral("The stored shortcut is not a JSON object.");
    case Case::missingMember:
        return QStringLiteral("The stored shortcut lacks the member \"%1\".").arg(m_member);
    case Case::wrongType:
        return QStringLiteral("The stored shortcut's member \"%1\" has the wrong type.").arg(m_member);
    case Case::valueOutOfRange:
        return QStringLiteral("The stored shortcut's member \"%1\" is out of range.").arg(m_member);
    }
    return {};
}

} // namespace pastframe
