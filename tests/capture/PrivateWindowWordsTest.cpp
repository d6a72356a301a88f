#include "capture/PrivateWindowWords.h"
#include "capture/PrivateWindowWordTable.h"

#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::PrivateWindowWords;

namespace {

struct Case {
    const char* what;
    const char* text; // UTF-8
    bool isPrivate;
};

QString text(const Case& test) {
    return QString::fromUtf8(test.text);
}

} // namespace

// Titles as the browsers set them, in their own languages: Firefox's X11 window title, and the
// accessible name Chromium gives its window (its X11 title carries no marker).
TEST(PrivateWindowWords, TitlesOfPrivateWindowsInTheBrowsersLanguages) {
    const Case cases[] = {
        {"Firefox, Dutch", "Kiwi Seite — Mozilla Firefox-privénavigatie", true},
        {"Firefox, German", "Kiwi Seite — Mozilla Firefox Privater Modus", true},
        {"Firefox, Russian: the brand follows", "Kiwi Seite — Приватный просмотр Mozilla Firefox", true},
        {"Firefox, Japanese", "Kiwi — Mozilla Firefox プライベートブラウジング", true},
        {"Firefox, Chinese", "Kiwi — Mozilla Firefox 隐私浏览", true},
        {"Firefox, Hebrew", "Kiwi — גלישה פרטית של Mozilla Firefox", true},
        {"Firefox, French, no page title", "Navigation privée de Mozilla Firefox", true},
        {"Firefox, English", "Kiwi — Mozilla Firefox Private Browsing", true},
        {"a Firefox-based browser of another name", "Kiwi — LibreWolf Privater Modus", true},
        {"Firefox, Dutch, in capitals", "KIWI — MOZILLA FIREFOX-PRIVÉNAVIGATIE", true},
        {"Firefox, Dutch, decomposed accent", "Kiwi — Mozilla Firefox-prive\u0301navigatie", true},
        {"Chromium, German", "Kiwi Seite - Chromium (anonym)", true},
        {"Chromium, Russian", "Kiwi - Chromium (инкогнито)", true},
        {"Chromium, Japanese", "Kiwi - Chromium（シークレット モード）", true},
        {"Chromium, Chinese", "Kiwi - Chromium（无痕）", true},
        {"Chromium, Hebrew", "Kiwi - Chromium (גלישה בסתר)", true},
        {"Chromium, Hebrew, with marks of the writing direction", "\u200fKiwi - Chromium (גלישה בסתר)\u202c\u200f",
         true},
        {"Chromium, Lithuanian: the title in quotes", "„Kiwi - Chromium“ (Inkognito)", true},
        {"Google Chrome shares Chromium's words", "Kiwi - Google Chrome (anonym)", true},
        {"Edge, which ships no translations here", "Kiwi - [InPrivate] - Microsoft\u200b Edge", true},
        {"Falkon, German", "Kiwi Seite - Falkon (Privater Modus)", true},
        {"Falkon, English", "Kiwi - Falkon (Private Browsing)", true},
        {"Falkon, French, no space before", "Kiwi - Falkon(Navigation Privée)", true},
        {"Falkon, Hong Kong Chinese, full-width brackets", "Kiwi - Falkon（私密瀏覽）", true},
        {"Falkon, Danish", "Kiwi - Falkon (privat browse)", true},
        {"GNOME Web's incognito page, German", "Privater Modus", true},
        {"GNOME Web's incognito page, Ukrainian", "Режим конфіденційності", true},
        {"a closing word in brackets of another kind", "Kiwi - Falkon [Privater Modus]", true},
        {"a closing word in quotes", "Kiwi — Mozilla Firefox „Privater Modus“", true},
        // Normal windows, and other applications' windows that happen to use such words.
        {"Firefox, Dutch, normal", "Kiwi Seite — Mozilla Firefox", false},
        {"Chromium, German, normal", "Kiwi Seite - Chromium", false},
        {"Chromium, Japanese, normal", "新しいタブ - Chromium", false},
        {"a page about private windows, Dutch", "Privénavigatie uitgelegd — Mozilla Firefox", false},
        {"a page about private windows, German", "Privater Modus: so geht es — Mozilla Firefox", false},
        {"the same in Falkon", "Privater Modus – Wikipedia - Falkon", false},
        {"the same in GNOME Web, which shows the page's title alone", "Privater Modus – Wikipedia", false},
        {"a page's title in brackets", "Kiwi (Privater Modus) - Falkon", false},
        {"Falkon, German, normal", "Kiwi Seite - Falkon", false},
        {"a document", "Umfrage (anonym).odt - LibreOffice Writer", false},
        {"a window called as a label is, but a title is no label", "Inkognito", false},
        {"nothing", "", false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(titleMarksPrivate(text(test)), test.isPrivate) << test.what;
}

// The accessible names and descriptions of the browsers' own controls; the window's name counts as a
// title does.
TEST(PrivateWindowWords, AccessibleTextsOfPrivateWindowsInTheBrowsersLanguages) {
    const Case cases[] = {
        {"Chromium's profile button, German", "Inkognito", true},
        {"its description, German", "Inkognitomodus ist aktiviert", true},
        {"with two private windows open", "Inkognito (2)", true},
        {"Russian, the number first", "3 окна в режиме инкогнито", true},
        {"Japanese", "シークレット（12）", true},
        {"Chinese, the number inside", "无痕模式（已打开 2 个窗口）", true},
        {"Korean", "시크릿 모드(창 3개)", true},
        {"Arabic digits", "٣ نافذة للتصفُّح المتخفي", true},
        {"Firefox's indicator, Dutch", "Privénavigatie", true},
        {"Firefox's indicator, Russian", "Приватный просмотр", true},
        {"Chromium's window name, German", "Kiwi Seite - Chromium (anonym)", true},
        {"English", "You're Incognito", true},
        // A label counts only as the whole text.
        {"a tab named after a page", "Inkognito-Modus erklärt", false},
        {"a number where none goes", "Inkognito 2", false},
        {"the indicator's word inside a sentence", "Privénavigatie in Firefox", false},
        {"a normal profile button", "Person 1", false},
        {"a normal tab", "Neuer Tab", false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(accessibleTextMarksPrivate(text(test)), test.isPrivate) << test.what;
}

TEST(PrivateWindowWords, FirefoxsIndicatorByItsClassInAnyLanguage) {
    const Case cases[] = {
        {"the icon", "private-browsing-indicator-icon", true},
        {"the label", "private-browsing-indicator-label", true},
        {"among other classes", "toolbarbutton-1 private-browsing-indicator-icon", true},
        {"Chromium's profile button", "AvatarToolbarButton", false},
        {"a class that only ends so", "not-private-browsing-indicator-icon", false},
        {"none", "", false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(isPrivateBrowsingIndicatorClass(text(test)), test.isPrivate) << test.what;
}

// Every word the script took from the browsers' files is found where the browser puts it, however
// the script and the program each fold letter case and accents.
TEST(PrivateWindowWords, EveryWordOfTheTableIsFoundWhereTheBrowserPutsIt) {
    ASSERT_FALSE(browserWords().empty());
    for (const BrowserWord& word : browserWords()) {
        const QString text = QString::fromUtf8(word.text);
        ASSERT_FALSE(text.trimmed().isEmpty());
        switch (word.place) {
        case WordPlace::ending:
            EXPECT_TRUE(titleMarksPrivate(QStringLiteral("Kiwi - Chromium ") + text)) << word.text;
            EXPECT_TRUE(titleMarksPrivate(QStringLiteral("Kiwi \u2014 Mozilla Firefox ") + text.toUpper()))
                << word.text;
            // Another browser may set the same words in brackets.
            EXPECT_TRUE(titleMarksPrivate(QStringLiteral("Kiwi - Falkon (") + text + QStringLiteral(")"))) << word.text;
            break;
        case WordPlace::anywhere:
            EXPECT_TRUE(titleMarksPrivate(QStringLiteral("Kiwi \u2014 ") + text + QStringLiteral(" Mozilla Firefox")))
                << word.text;
            break;
        case WordPlace::wholeLabel:
            EXPECT_TRUE(accessibleTextMarksPrivate(QString(text).replace(u'#', QStringLiteral("2")))) << word.text;
            break;
        }
    }
}
