#include "engine/NormalizeRecognizedText.h"

#include <gtest/gtest.h>

namespace pastframe {
namespace {

TEST(NormalizeRecognizedText, ShapesLinesAndWhiteSpace) {
    const struct {
        const char* name;
        QString text;
        QString expected;
    } cases[] = {
        {"already normal", QStringLiteral("one two\nthree"), QStringLiteral("one two\nthree")},
        {"runs of blanks and tabs", QStringLiteral("  one \t  two  "), QStringLiteral("one two")},
        {"line feed", QStringLiteral("a\nb"), QStringLiteral("a\nb")},
        {"vertical tab", QStringLiteral("a\vb"), QStringLiteral("a\nb")},
        {"form feed", QStringLiteral("a\fb"), QStringLiteral("a\nb")},
        {"carriage return", QStringLiteral("a\rb"), QStringLiteral("a\nb")},
        {"CR LF is one break", QStringLiteral("a\r\nb"), QStringLiteral("a\nb")},
        {"next line", QStringLiteral("a\u0085b"), QStringLiteral("a\nb")},
        {"line separator", QStringLiteral("a\u2028b"), QStringLiteral("a\nb")},
        {"paragraph separator", QStringLiteral("a\u2029b"), QStringLiteral("a\nb")},
        {"empty and blank lines dropped", QStringLiteral("\n\n a \n   \n\tb\n\n"), QStringLiteral("a\nb")},
        {"no-break space is white space", QStringLiteral("a\u00a0\u00a0b"), QStringLiteral("a b")},
        {"only white space", QStringLiteral(" \n\t\r\n "), QString()},
        {"empty", QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalizeRecognizedText(c.text), c.expected);
    }
}

} // namespace
} // namespace pastframe
