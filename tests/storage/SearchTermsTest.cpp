#include "storage/SearchTerms.h"

#include <gtest/gtest.h>

namespace pastframe {
namespace {

struct SplitCase {
    const char* name;
    QString text;
    QStringList terms;
};

TEST(SplitSearchTerms, CutsAtEverythingButLettersAndNumbers) {
    const SplitCase cases[] = {
        {"hyphen and blank", QStringLiteral("foo-bar 42x"), {"foo", "bar", "42x"}},
        {"symbols", QStringLiteral("x++ / y#"), {"x", "y"}},
        {"precomposed accents", QStringLiteral("na\u00efve caf\u00e9"), {"na\u00efve", "caf\u00e9"}},
        {"combining accent stays with its letter", QStringLiteral("cafe\u0301 bar"), {"cafe\u0301", "bar"}},
        {"two blanks", QStringLiteral("  "), {}},
        {"three hyphens", QStringLiteral("---"), {}},
        {"vulgar fraction", QStringLiteral("3\u00bd"), {"3\u00bd"}},
        {"arabic-indic digits", QStringLiteral("\u0661\u0662\u0663"), {"\u0661\u0662\u0663"}},
        {"emoji separates", QStringLiteral("ship\U0001F680it"), {"ship", "it"}},
        {"line breaks and tabs", QStringLiteral("one\ntwo\tthree\r\n"), {"one", "two", "three"}},
        {"percent and underscore", QStringLiteral("50% off_line"), {"50", "off", "line"}},
        {"no folding", QStringLiteral("Q3 q3"), {"Q3", "q3"}},
        {"empty", QString(), {}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splitSearchTerms(c.text), c.terms);
    }
}

TEST(SplitSearchTerms, TheCapIsKeptWholeOrTheQueryIsRefused) {
    QString paragraph;
    for (int i = 0; i < kMaximumSearchTerms; ++i)
        paragraph += QStringLiteral("word%1, ").arg(i);
    const QStringList terms = splitSearchTerms(paragraph + QStringLiteral("!!"));
    ASSERT_EQ(terms.size(), kMaximumSearchTerms);
    EXPECT_EQ(terms.last(), QStringLiteral("word31"));
    EXPECT_THROW(splitSearchTerms(paragraph + QStringLiteral("zzzmissing")), SearchQueryError);
    EXPECT_THROW(splitSearchTerms(QStringLiteral("a ").repeated(50000)), SearchQueryError);
}

} // namespace
} // namespace pastframe
