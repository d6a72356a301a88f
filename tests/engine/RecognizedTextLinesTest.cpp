#include "engine/NormalizeRecognizedText.h"

#include <gtest/gtest.h>

namespace pastframe {
namespace {

struct NormalizeCase {
    const char* name;
    QString input;
    QString expected;
};

void PrintTo(const NormalizeCase& c, std::ostream* os) {
    *os << c.name;
}

class NormalizeRecognizedTextTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeRecognizedTextTest, givesTheExpectedShape) {
    const NormalizeCase& c = GetParam();
    EXPECT_EQ(normalizeRecognizedText(c.input), c.expected);
    EXPECT_EQ(normalizeRecognizedText(c.expected), c.expected) << "normalising twice changes the text";
}

QString u(const char16_t* text) {
    return QString::fromUtf16(text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeRecognizedTextTest,
    ::testing::Values(
        NormalizeCase{"empty", u(u""), u(u"")},
        NormalizeCase{"whitespaceOnly", u(u" \t\u00A0\u3000 \n \r\n\u2028 "), u(u"")},
        NormalizeCase{"alreadyNormal", u(u"a\nb c\nd"), u(u"a\nb c\nd")},
        NormalizeCase{"lineFeed", u(u"a\nb"), u(u"a\nb")}, NormalizeCase{"verticalTab", u(u"a\u000Bb"), u(u"a\nb")},
        NormalizeCase{"formFeed", u(u"a\u000Cb"), u(u"a\nb")}, NormalizeCase{"carriageReturn", u(u"a\rb"), u(u"a\nb")},
        NormalizeCase{"crLfIsOneBreak", u(u"a\r\nb"), u(u"a\nb")},
        NormalizeCase{"nextLine", u(u"a\u0085b"), u(u"a\nb")},
        NormalizeCase{"lineSeparator", u(u"a\u2028b"), u(u"a\nb")},
        NormalizeCase{"paragraphSeparator", u(u"a\u2029b"), u(u"a\nb")},
        NormalizeCase{"emptyLinesDropped", u(u"\n\na\n\n\n b \n\n"), u(u"a\nb")},
        NormalizeCase{"runsCollapsed", u(u"  Total:   42  "), u(u"Total: 42")},
        NormalizeCase{"tabsAndNoBreakSpaces", u(u"x\t\u00A0y\u2003\u202Fz"), u(u"x y z")},
        NormalizeCase{"mixedBreaksAndRuns", u(u"\r\n\r\n x \t y \u2028\u2028z\n"), u(u"x y\nz")},
        NormalizeCase{"zeroWidthSpaceIsNotWhiteSpace", u(u"a\u200Bb"), u(u"a\u200Bb")},
        NormalizeCase{"nonLatinKept", u(u"  Grüße   \U0001F600 \u65E5\u672C  "), u(u"Grüße \U0001F600 \u65E5\u672C")}),
    [](const ::testing::TestParamInfo<NormalizeCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace pastframe
