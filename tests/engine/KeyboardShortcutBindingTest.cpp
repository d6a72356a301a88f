#include "engine/KeyboardShortcutBinding.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace pastframe;

namespace {

constexpr uint32_t kSpace = 0x20;
constexpr uint32_t kLetterA = 0x61;
constexpr uint32_t kLetterK = 0x6B;
constexpr uint32_t kLeftArrow = 0xFF51;
constexpr uint32_t kShiftL = 0xFFE1;
constexpr uint32_t kControlR = 0xFFE4;
constexpr uint32_t kCapsLock = 0xFFE5;
constexpr uint32_t kSuperL = 0xFFEB;
constexpr uint32_t kLevel3Shift = 0xFE03;
constexpr uint32_t kF5 = 0xFFC2;

const Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;
const Qt::KeyboardModifiers kAllFour = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier;

} // namespace

TEST(KeyboardShortcutBinding, DefaultIsCtrlShiftSpace) {
    const auto binding = KeyboardShortcutBinding::defaultBinding();
    EXPECT_EQ(binding.keyCode, kSpace);
    EXPECT_EQ(binding.modifierFlags, uint32_t(Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_EQ(binding.keyDisplay, "Space");
    EXPECT_EQ(binding.displayString(), "Ctrl+Shift+Space");
    EXPECT_EQ(binding.x11ModifierMask(), 0x0005); // ControlMask | ShiftMask
    EXPECT_EQ(binding.toJSON(), R"({"keyCode":32,"modifierFlags":100663296,"keyDisplay":"Space"})");
    EXPECT_EQ(KeyboardShortcutBinding::fromKeyPress(kSpace, kCtrlShift, " "), binding);
}

TEST(KeyboardShortcutBinding, KeyPresses) {
    struct Case {
        const char* what;
        uint32_t keysym;
        Qt::KeyboardModifiers modifiers;
        QString text;
        std::optional<QString> display; // none: the press makes no binding
        uint16_t x11Mask;
    };
    const Case cases[] = {
        {"all four modifiers, in Qt's order", kLetterK, kAllFour, "\x0b", "Ctrl+Alt+Super+Shift+K", 0x004D},
        {"letter with Ctrl shows upper-case", kLetterA, Qt::ControlModifier, "\x01", "Ctrl+A", 0x0004},
        {"named key", kF5, Qt::AltModifier, "", "Alt+F5", 0x0008},
        {"keypad bit kept but not shown or grabbed", kLeftArrow, Qt::ControlModifier | Qt::KeypadModifier, "",
         QString("Ctrl+") + QChar(0x2190), 0x0004},
        {"non-ASCII character", 0xE9, Qt::AltModifier, QString(QChar(0xE9)), "Alt+Key 233", 0x0008},
        {"Unicode keysym", 0x10003B1, Qt::MetaModifier, QString(QChar(0x3B1)), "Super+Key 16778161", 0x0040},
        {"no modifier", kLetterA, Qt::NoModifier, "a", std::nullopt, 0},
        {"only the keypad bit", kLetterA, Qt::KeypadModifier, "a", std::nullopt, 0},
        {"only the group switch", kLetterA, Qt::GroupSwitchModifier, "a", std::nullopt, 0},
        {"Shift alone", kShiftL, Qt::ShiftModifier, "", std::nullopt, 0},
        {"right Ctrl while Shift held", kControlR, Qt::ShiftModifier | Qt::ControlModifier, "", std::nullopt, 0},
        {"Caps Lock with Ctrl", kCapsLock, Qt::ControlModifier, "", std::nullopt, 0},
        {"Super alone", kSuperL, Qt::MetaModifier, "", std::nullopt, 0},
        {"AltGr with Ctrl", kLevel3Shift, Qt::ControlModifier, "", std::nullopt, 0},
        {"NoSymbol", 0, Qt::ControlModifier, "", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto binding = KeyboardShortcutBinding::fromKeyPress(c.keysym, c.modifiers, c.text);
        ASSERT_EQ(binding.has_value(), c.display.has_value()) << c.what;
        if (!binding)
            continue;
        EXPECT_EQ(binding->keyCode, c.keysym) << c.what;
        EXPECT_EQ(binding->modifierFlags, uint32_t(c.modifiers.toInt())) << c.what;
        EXPECT_EQ(binding->displayString(), *c.display) << c.what;
        EXPECT_EQ(binding->x11ModifierMask(), c.x11Mask) << c.what;
    }
}

TEST(KeyboardShortcutBinding, EqualityAndHashUseTheDisplayText) {
    const KeyboardShortcutBinding a{kLetterA, uint32_t(Qt::ControlModifier), "A"};
    const KeyboardShortcutBinding b{kLetterA, uint32_t(Qt::ControlModifier), "Key 97"};
    EXPECT_NE(a, b);
    EXPECT_EQ((QSet<KeyboardShortcutBinding>{a, b, a}.size()), 2);
}

TEST(KeyboardShortcutBinding, JsonRoundTrip) {
    const KeyboardShortcutBinding bindings[] = {
        KeyboardShortcutBinding::defaultBinding(),
        {0x1FFFFFFF, 0xFFFFFFFF, QString::fromUtf8("quote \" backslash \\ arrow \u2190")},
        {1, 0, QString()},
    };
    for (const auto& binding : bindings)
        EXPECT_EQ(KeyboardShortcutBinding::fromJSON(binding.toJSON()), binding) << binding.toJSON().toStdString();

    // Member order means nothing and unknown members are ignored.
    EXPECT_EQ(KeyboardShortcutBinding::fromJSON(
                  R"({"extra":[1],"keyDisplay":"Space","modifierFlags":100663296,"keyCode":32})"),
              KeyboardShortcutBinding::defaultBinding());
}

TEST(KeyboardShortcutBinding, JsonThatIsRejected) {
    using Case = KeyboardShortcutDecodingError::Case;
    const std::tuple<const char*, Case, const char*> cases[] = {
        {"", Case::notJSON, ""},
        {"{\"keyCode\":32,", Case::notJSON, ""},
        {R"([32,100663296,"Space"])", Case::notAnObject, ""},
        {R"({"modifierFlags":0,"keyDisplay":"Space"})", Case::missingMember, "keyCode"},
        {R"({"keyCode":32,"keyDisplay":"Space"})", Case::missingMember, "modifierFlags"},
        {R"({"keyCode":32,"modifierFlags":0})", Case::missingMember, "keyDisplay"},
        {R"({"keyCode":"32","modifierFlags":0,"keyDisplay":"Space"})", Case::wrongType, "keyCode"},
        {R"({"keyCode":null,"modifierFlags":0,"keyDisplay":"Space"})", Case::wrongType, "keyCode"},
        {R"({"keyCode":32,"modifierFlags":true,"keyDisplay":"Space"})", Case::wrongType, "modifierFlags"},
        {R"({"keyCode":32,"modifierFlags":0,"keyDisplay":5})", Case::wrongType, "keyDisplay"},
        {R"({"keyCode":32,"modifierFlags":0,"keyDisplay":null})", Case::wrongType, "keyDisplay"},
        {R"({"keyCode":0,"modifierFlags":0,"keyDisplay":"Space"})", Case::valueOutOfRange, "keyCode"},
        {R"({"keyCode":-1,"modifierFlags":0,"keyDisplay":"Space"})", Case::valueOutOfRange, "keyCode"},
        {R"({"keyCode":32.5,"modifierFlags":0,"keyDisplay":"Space"})", Case::valueOutOfRange, "keyCode"},
        {R"({"keyCode":536870912,"modifierFlags":0,"keyDisplay":"Space"})", Case::valueOutOfRange, "keyCode"},
        {R"({"keyCode":1e30,"modifierFlags":0,"keyDisplay":"Space"})", Case::valueOutOfRange, "keyCode"},
        {R"({"keyCode":32,"modifierFlags":-1,"keyDisplay":"Space"})", Case::valueOutOfRange, "modifierFlags"},
        {R"({"keyCode":32,"modifierFlags":0.5,"keyDisplay":"Space"})", Case::valueOutOfRange, "modifierFlags"},
        {R"({"keyCode":32,"modifierFlags":4294967296,"keyDisplay":"Space"})", Case::valueOutOfRange, "modifierFlags"},
    };
    for (const auto& [json, expectedCase, member] : cases) {
        try {
            KeyboardShortcutBinding::fromJSON(QByteArray(json));
            ADD_FAILURE() << "accepted " << json;
        } catch (const KeyboardShortcutDecodingError& error) {
            EXPECT_EQ(error.errorCase(), expectedCase) << json;
            EXPECT_EQ(error.member(), QString::fromUtf8(member)) << json;
            EXPECT_FALSE(error.description().isEmpty());
        }
    }
}
