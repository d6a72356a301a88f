#pragma once

#include "engine/base/Error.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QString>
#include <Qt>
#include <cstdint>
#include <optional>

class QKeyEvent;

namespace pastframe {

// The global hot key that opens and closes the timeline.
//
// `keyCode` is an X11 keysym (the key's symbol in the unshifted layout, e.g. XK_space 0x20);
// `modifierFlags` holds Qt::KeyboardModifiers bits. Shift, Ctrl, Alt and Meta (shown as "Super")
// are the interpreted modifiers; Keypad and GroupSwitch bits are kept and compared but never
// shown and never grabbed.
struct KeyboardShortcutBinding {
    uint32_t keyCode = 0;
    uint32_t modifierFlags = 0;
    QString keyDisplay;

    static constexpr uint32_t kShift = Qt::ShiftModifier;
    static constexpr uint32_t kControl = Qt::ControlModifier;
    static constexpr uint32_t kAlt = Qt::AltModifier;
    static constexpr uint32_t kMeta = Qt::MetaModifier;
    static constexpr uint32_t kInterpretedModifiers = kShift | kControl | kAlt | kMeta;
    // Bits a binding made from a key press keeps.
    static constexpr uint32_t kStoredModifiers = Qt::KeyboardModifierMask;
    // Keysyms are 29-bit values; 0 is NoSymbol.
    static constexpr uint32_t kMaximumKeysym = 0x1FFFFFFF;

    // X11 core modifier masks (ShiftMask, ControlMask, Mod1Mask, Mod4Mask) for the key grab.
    static constexpr uint16_t kX11ShiftMask = 0x0001;
    static constexpr uint16_t kX11ControlMask = 0x0004;
    static constexpr uint16_t kX11Mod1Mask = 0x0008;
    static constexpr uint16_t kX11Mod4Mask = 0x0040;

    // Ctrl+Shift+Space.
    static KeyboardShortcutBinding defaultBinding();

    // The binding a key press in the shortcut recorder makes, or none when the press cannot be a
    // shortcut: no Shift, Ctrl, Alt or Meta held, or the key is itself a modifier.
    // `text` is what the key types (QKeyEvent::text()), used for keys without a name.
    static std::optional<KeyboardShortcutBinding> fromKeyPress(uint32_t keysym, Qt::KeyboardModifiers modifiers,
                                                               const QString& text);
    // The same for a key event from the X11 platform, whose native virtual key is the keysym.
    static std::optional<KeyboardShortcutBinding> fromKeyEvent(const QKeyEvent& event);

    // How the key itself is shown: its name, else the upper-cased ASCII text it types, else
    // "Key " and the keysym in decimal.
    static QString keyDisplayFor(uint32_t keysym, const QString& text);
    // The name of a special key ("Space", "F5", "←", ...), or none.
    static std::optional<QString> keyName(uint32_t keysym);

    // The binding as the user sees it, e.g. "Ctrl+Shift+Space": modifiers always in the order
    // Ctrl, Alt, Super, Shift (Qt's own order on Linux), whatever order they were pressed in.
    QString displayString() const;

    // The X11 modifier mask to grab the key with; only the four interpreted modifiers count.
    uint16_t x11ModifierMask() const;

    // The stored form: {"keyCode": n, "modifierFlags": n, "keyDisplay": "..."}.
    QByteArray toJSON() const;
    // Throws KeyboardShortcutDecodingError for text that is not such an object.
    static KeyboardShortcutBinding fromJSON(const QByteArray& json);

    friend bool operator==(const KeyboardShortcutBinding&, const KeyboardShortcutBinding&) = default;
};

inline size_t qHash(const KeyboardShortcutBinding& binding, size_t seed = 0) {
    return qHashMulti(seed, binding.keyCode, binding.modifierFlags, binding.keyDisplay);
}

// Why stored shortcut JSON could not be read.
class KeyboardShortcutDecodingError final : public Error {
public:
    enum class Case { notJSON, notAnObject, missingMember, wrongType, valueOutOfRange };

    KeyboardShortcutDecodingError(Case errorCase, QString member) : m_case(errorCase), m_member(std::move(member)) {}

    Case errorCase() const { return m_case; }
    // The member at fault; empty when the whole text is at fault.
    const QString& member() const { return m_member; }

    QString domain() const override { return QStringLiteral("Pastframe.KeyboardShortcutDecodingError"); }
    int code() const override { return static_cast<int>(m_case); }
    QString description() const override;

private:
    Case m_case;
    QString m_member;
};

} // namespace pastframe
