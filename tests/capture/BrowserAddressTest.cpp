#include "capture/BrowserAddress.h"

#include <gtest/gtest.h>

using namespace pastframe;

namespace {

struct AddressCase {
    const char* what;
    std::optional<QString> input;
    std::optional<QString> expected;
};

std::string describe(const std::optional<QString>& text) {
    return text ? text->toStdString() : "(absent)";
}

const QString kLabel63 = QString(63, u'a');
const QString kLabel64 = QString(64, u'a');

} // namespace

TEST(BrowserAddress, NormalizesWhatAnAddressFieldHolds) {
    const AddressCase cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"empty", QString(), std::nullopt},
        {"only spaces", QStringLiteral("  \n\t "), std::nullopt},
        {"bare host", QStringLiteral("example.com"), QStringLiteral("example.com")},
        {"spaces around", QStringLiteral("  example.com/a \n"), QStringLiteral("example.com/a")},
        {"search phrase", QStringLiteral("best pizza near me"), std::nullopt},
        {"host then words", QStringLiteral("example.com is down"), std::nullopt},
        {"tab inside", QStringLiteral("example.com/\tx"), std::nullopt},
        {"control character", QStringLiteral("example.com/\u0007"), std::nullopt},
        {"no-break space inside", QStringLiteral("example.com/a\u00a0b"), std::nullopt},
        {"path, query and fragment", QStringLiteral("example.com/docs/a.html?q=1&r=two#section-3"),
         QStringLiteral("example.com/docs/a.html?q=1&r=two")},
        {"http kept", QStringLiteral("http://example.com/x"), QStringLiteral("http://example.com/x")},
        {"https kept", QStringLiteral("https://example.com"), QStringLiteral("https://example.com")},
        {"scheme in capitals", QStringLiteral("HTTP://Example.COM/Path"), QStringLiteral("http://Example.COM/Path")},
        {"mixed-case https", QStringLiteral("HttpS://example.com"), QStringLiteral("https://example.com")},
        {"host keeps its capitals", QStringLiteral("WWW.EXAMPLE.COM"), QStringLiteral("WWW.EXAMPLE.COM")},
        {"user and password", QStringLiteral("https://alice:s3cret@example.com/inbox"),
         QStringLiteral("https://example.com/inbox")},
        {"user and password, bare", QStringLiteral("alice:s3cret@example.com"), QStringLiteral("example.com")},
        {"user only", QStringLiteral("http://alice@example.com:8080/"), QStringLiteral("http://example.com:8080/")},
        {"ftp scheme", QStringLiteral("ftp://example.com/file"), std::nullopt},
        {"FTP in capitals", QStringLiteral("FTP://example.com"), std::nullopt},
        // Without a web scheme in front, "mailto:someone" reads as user information before the host.
        {"mailto", QStringLiteral("mailto:someone@example.com"), QStringLiteral("example.com")},
        {"javascript", QStringLiteral("javascript:alert(1)"), std::nullopt},
        {"localhost", QStringLiteral("localhost"), QStringLiteral("localhost")},
        {"localhost with port", QStringLiteral("localhost:8080/app"), QStringLiteral("localhost:8080/app")},
        {"dotted numeric", QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1")},
        {"dotted numeric with port", QStringLiteral("http://192.168.1.1:80/admin"),
         QStringLiteral("http://192.168.1.1:80/admin")},
        {"digits without a dot", QStringLiteral("12345"), std::nullopt},
        {"IPv6 literal", QStringLiteral("http://[::1]/"), std::nullopt},
        {"IPv6 literal with port", QStringLiteral("[2001:db8::1]:8080"), std::nullopt},
        {"single label", QStringLiteral("intranet"), std::nullopt},
        {"one-letter last label", QStringLiteral("example.c"), std::nullopt},
        {"63-character label", kLabel63 + QStringLiteral(".com"), kLabel63 + ".com"},
        {"64-character label", kLabel64 + QStringLiteral(".com"), std::nullopt},
        {"label begins with a dash", QStringLiteral("-example.com"), std::nullopt},
        {"label ends with a dash", QStringLiteral("example-.com"), std::nullopt},
        {"dash inside a label", QStringLiteral("my-example.com"), QStringLiteral("my-example.com")},
        {"trailing dot", QStringLiteral("example.com."), QStringLiteral("example.com.")},
        {"consecutive dots", QStringLiteral("example..com"), QStringLiteral("example..com")},
        {"underscore in host", QStringLiteral("my_host.example.com"), std::nullopt},
        {"other script", QStringLiteral("пример.рф/путь"), QStringLiteral("пример.рф/путь")},
        {"port", QStringLiteral("example.com:8443/x"), QStringLiteral("example.com:8443/x")},
        {"port too large", QStringLiteral("example.com:70000"), std::nullopt},
        {"port not a number", QStringLiteral("example.com:http"), std::nullopt},
        {"empty port", QStringLiteral("https://example.com:/x"), QStringLiteral("https://example.com/x")},
        {"no host", QStringLiteral("https:///path"), std::nullopt},
        {"angle bracket", QStringLiteral("example.com/<script>"), std::nullopt},
        {"broken percent escape", QStringLiteral("example.com/100%"), std::nullopt},
        {"percent escape kept", QStringLiteral("example.com/a%20b"), QStringLiteral("example.com/a%20b")},
        // What Chromium shows for an http page: the scheme left out, never made up.
        {"scheme elided by the browser", QStringLiteral("127.0.0.1:8377/alpha.html"),
         QStringLiteral("127.0.0.1:8377/alpha.html")},
        {"elided, with a query", QStringLiteral("example.com/search?q=a+b"),
         QStringLiteral("example.com/search?q=a+b")},
        {"only a fragment after the host", QStringLiteral("example.com#top"), QStringLiteral("example.com")},
    };
    for (const AddressCase& test : cases)
        EXPECT_EQ(BrowserAddress::normalizeURL(test.input), test.expected)
            << test.what << ": " << describe(test.input) << " gave "
            << describe(BrowserAddress::normalizeURL(test.input));
}

TEST(BrowserAddress, NormalizingTwiceChangesNothing) {
    for (const char* text : {"example.com/a?b#c", "HTTP://Example.com", "alice:pw@localhost:3000/x", "127.0.0.1"}) {
        const std::optional<QString> once = BrowserAddress::normalizeURL(QString::fromUtf8(text));
        ASSERT_TRUE(once) << text;
        EXPECT_EQ(BrowserAddress::normalizeURL(once), once) << text;
    }
}

TEST(BrowserAddress, HostAndLabelRules) {
    struct Case {
        QString host;
        bool valid;
    };
    const Case hosts[] = {
        {QStringLiteral("example.com"), true},
        {QStringLiteral("EXAMPLE.COM"), true},
        {QStringLiteral("localhost"), true},
        {QStringLiteral("LocalHost."), true},
        {QStringLiteral("1.2"), true},
        {QStringLiteral("10.0.0.1"), true},
        {QStringLiteral("42"), false},
        {QStringLiteral("..."), false},
        {QString(), false},
        {QStringLiteral("a.bc"), true},
        {QStringLiteral("ab.c"), false},
        {QStringLiteral(".example.com."), true},
        {QStringLiteral("ex ample.com"), false},
        {QStringLiteral("bücher.de"), true},
        {QStringLiteral("bu\u0308cher.de"), true}, // the umlaut as a combining mark
    };
    for (const Case& test : hosts)
        EXPECT_EQ(BrowserAddress::isValidHost(test.host), test.valid) << test.host.toStdString();

    EXPECT_TRUE(BrowserAddress::isValidHostLabel(QStringLiteral("a-b-9")));
    EXPECT_TRUE(BrowserAddress::isValidHostLabel(QStringLiteral("日本語")));
    EXPECT_FALSE(BrowserAddress::isValidHostLabel(QStringLiteral("a_b")));
    EXPECT_FALSE(BrowserAddress::isValidHostLabel(QStringLiteral("a%41")));
}

TEST(BrowserAddress, AddressFieldHintsDependOnTheBrowser) {
    struct Case {
        const char* hint;
        const char* browser;
        bool isAddress;
    };
    const Case cases[] = {
        {"address and search bar", "Chromium", true},
        {"search with google or enter address", "firefox", true},
        {"url", "SomeOtherApp", true},
        {"location", "XTerm", true},
        {"omnibox", "Google-chrome", true},
        {"omnibox", "Brave-browser", true},
        {"omnibox", "firefox", false},
        {"search", "Microsoft-edge", true},
        {"search", "firefox-esr", true},
        {"navigation", "firefox", true},
        {"navigation", "Vivaldi-stable", false},
        {"search", "SomeOtherApp", false},
        {"find in page", "Chromium", false},
        // By family, in any letter case: every browser built on the engine names its field so.
        {"omnibox", "google-chrome", true},
        {"omnibox", "thorium-browser", true},
        {"navigation", "LibreWolf", true},
        {"omnibox", "MyChrome", false},
        {"", "Chromium", false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(BrowserAddress::isAddressField(QString::fromUtf8(test.hint), QString::fromUtf8(test.browser)),
                  test.isAddress)
            << test.hint << " in " << test.browser;
}

// The page's address against what the address field shows of it, as Chromium and Firefox show it.
TEST(BrowserAddress, TheAddressFieldShowsThePagesAddressInTheBrowsersOwnWay) {
    struct Case {
        const char* field;
        const char* page;
        bool shows;
    };
    const Case cases[] = {
        {"127.0.0.1:8377/alpha.html", "http://127.0.0.1:8377/alpha.html", true},
        {"http://127.0.0.1:8377/alpha.html", "http://127.0.0.1:8377/alpha.html", true},
        {"  example.com/a?b=c  ", "https://example.com/a?b=c", true},
        {"example.com", "https://www.example.com/", true},
        {"EXAMPLE.com/a", "https://example.com/a", true},
        {"example.com:443/a", "https://example.com/a", true},
        {"example.com/a#part", "https://example.com/a", true},
        {"example.com/search?q=caf\u00e9", "https://example.com/search?q=caf%C3%A9", true},
        {"b\u00fccher.de/\u00fcber", "https://xn--bcher-kva.de/%C3%BCber", true},
        // Another page, the next one, or what the user is typing.
        {"127.0.0.1:8377/beta.html", "http://127.0.0.1:8377/alpha.html", false},
        {"127.0.0.1:8378/alpha.html", "http://127.0.0.1:8377/alpha.html", false},
        {"example.org/a", "https://example.com/a", false},
        {"example.com/a?b=d", "https://example.com/a?b=c", false},
        {"http://example.com/a", "https://example.com/a", false},
        {"http://127.0.0.1:8377/alph", "http://127.0.0.1:8377/alpha.html", false},
        {"weather tomorrow", "https://example.com/", false},
        {"", "https://example.com/", false},
        {"file:///home/me/notes.html", "file:///home/me/notes.html", false}, // not a web address
    };
    for (const Case& test : cases)
        EXPECT_EQ(BrowserAddress::fieldShowsAddress(QString::fromUtf8(test.field), QString::fromUtf8(test.page)),
                  test.shows)
            << test.field << " | " << test.page;
}
