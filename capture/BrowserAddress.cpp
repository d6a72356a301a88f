#include "capture/BrowserAddress.h"

#include "capture/BrowserIdentity.h"

#include <QRegularExpression>
#include <QStringView>
#include <QTextBoundaryFinder>
#include <QUrl>

namespace pastframe::BrowserAddress {

namespace {

// The parts of an address in RFC 3986 syntax, as written (no decoding, no case folding).
struct AddressParts {
    QString scheme;
    QString host;
    QString port;
    QString path;
    std::optional<QString> query;
};

bool isAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}
bool isHexDigit(QChar c) {
    return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Characters RFC 3986 allows anywhere in an address (unreserved, reserved and "%"), plus
// everything beyond ASCII, which internationalised addresses carry unencoded.
bool isAddressCharacter(QChar c) {
    if (c.unicode() >= 0x80)
        return true;
    if (isAsciiLetter(c) || isAsciiDigit(c))
        return true;
    static const QString kAllowed = QStringLiteral("-._~:/?#[]@!$&'()*+,;=%");
    return kAllowed.contains(c);
}

bool hasValidPercentEncoding(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'%')
            continue;
        if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
            return false;
        i += 2;
    }
    return true;
}

bool isValidScheme(QStringView scheme) {
    if (scheme.isEmpty() || !isAsciiLetter(scheme.front()))
        return false;
    for (QChar c : scheme)
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.')
            return false;
    return true;
}

// Splits an absolute address with an authority ("scheme://authority/path?query#fragment"). Gives
// nullopt for what is not an address in that syntax: a character RFC 3986 does not allow, a broken
// percent escape, a bad scheme, brackets outside a host, a port that is not a number.
std::optional<AddressParts> parseAddress(const QString& text) {
    for (QChar c : text)
        if (!isAddressCharacter(c))
            return std::nullopt;
    if (!hasValidPercentEncoding(text))
        return std::nullopt;

    AddressParts parts;
    const qsizetype colon = text.indexOf(u':');
    if (colon <= 0 || !isValidScheme(QStringView(text).first(colon)))
        return std::nullopt;
    parts.scheme = text.first(colon);
    QStringView rest = QStringView(text).sliced(colon + 1);

    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0)
        rest = rest.first(hash); // the fragment is dropped
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
        parts.query = rest.sliced(question + 1).toString();
        rest = rest.first(question);
    }
    if (!rest.startsWith(u"//"))
        return std::nullopt; // no authority, so no host
    rest = rest.sliced(2);
    const qsizetype slash = rest.indexOf(u'/');
    QStringView authority = slash >= 0 ? rest.first(slash) : rest;
    parts.path = slash >= 0 ? rest.sliced(slash).toString() : QString();
    if (parts.path.contains(u'[') || parts.path.contains(u']') || (parts.query && parts.query->contains(u'[')) ||
        (parts.query && parts.query->contains(u']')))
        return std::nullopt;

    // User information ends at the last "@"; it is dropped, so only its shape matters.
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
        const QStringView userInfo = authority.first(at);
        if (userInfo.contains(u'[') || userInfo.contains(u']') || userInfo.contains(u'@'))
            return std::nullopt;
        authority = authority.sliced(at + 1);
    }

    QStringView portText;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        parts.host = authority.first(close + 1).toString();
        const QStringView after = authority.sliced(close + 1);
        if (!after.isEmpty()) {
            if (after.front() != u':')
                return std::nullopt;
            portText = after.sliced(1);
        }
    } else {
        const qsizetype portColon = authority.indexOf(u':');
        parts.host = (portColon >= 0 ? authority.first(portColon) : authority).toString();
        if (portColon >= 0)
            portText = authority.sliced(portColon + 1);
        if (parts.host.contains(u'[') || parts.host.contains(u']'))
            return std::nullopt;
    }
    for (QChar c : portText)
        if (!isAsciiDigit(c))
            return std::nullopt;
    if (!portText.isEmpty() && (portText.size() > 5 || portText.toInt() > 65535))
        return std::nullopt;
    parts.port = portText.toString();
    return parts;
}

bool containsWhitespaceOrControl(const QString& text) {
    for (char32_t c : text.toUcs4())
        if (QChar::isSpace(c) || QChar::category(c) == QChar::Other_Control)
            return true;
    return false;
}

bool startsWithWebScheme(const QString& text) {
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// A label is judged by its user-perceived characters (a letter with a combining accent is one
// letter), as the length limit and the first/last character rules are meant.
QStringList graphemes(const QString& text) {
    QStringList result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        result << text.mid(start, end - start);
        start = end;
    }
    return result;
}

bool isLetterOrNumber(const QString& grapheme) {
    if (grapheme.isEmpty())
        return false;
    const char32_t first = grapheme.toUcs4().constFirst();
    return QChar::isLetter(first) || QChar::isNumber(first);
}

// What two spellings of one web address have in common.
struct ComparableAddress {
    QString scheme;
    QString host;
    int port = -1;
    QString path;
    QString query;
    bool operator==(const ComparableAddress&) const = default;
};

std::optional<ComparableAddress> comparable(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    ComparableAddress address;
    address.scheme = url.scheme().toLower();
    address.host = url.host(QUrl::EncodeUnicode).toLower();
    if (address.host.startsWith(QLatin1String("www.")))
        address.host.remove(0, 4);
    const int defaultPort = address.scheme == QLatin1String("https")  ? 443
                            : address.scheme == QLatin1String("http") ? 80
                                                                      : -1;
    address.port = url.port(defaultPort);
    address.path = url.path(QUrl::FullyDecoded);
    if (address.path.isEmpty())
        address.path = QStringLiteral("/");
    address.query = url.query(QUrl::FullyDecoded);
    return address;
}

} // namespace

bool fieldShowsAddress(const QString& fieldText, const QString& pageURL) {
    const QUrl page(pageURL, QUrl::StrictMode);
    const QString shown = fieldText.trimmed();
    if (shown.isEmpty() || containsWhitespaceOrControl(shown))
        return false;
    static const QRegularExpression kScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    const QUrl field(kScheme.match(shown).hasMatch() ? shown : page.scheme() + QStringLiteral("://") + shown,
                     QUrl::TolerantMode);
    const std::optional<ComparableAddress> a = comparable(page);
    const std::optional<ComparableAddress> b = comparable(field);
    return a && b && *a == *b;
}

bool isValidHostLabel(const QString& label) {
    for (const QString& grapheme : graphemes(label))
        if (!isLetterOrNumber(grapheme) && grapheme != QLatin1String("-"))
            return false;
    return true;
}

bool isValidHost(const QString& host) {
    qsizetype begin = 0;
    qsizetype end = host.size();
    while (begin < end && host[begin] == u'.')
        ++begin;
    while (end > begin && host[end - 1] == u'.')
        --end;
    const QString trimmed = host.sliced(begin, end - begin).toLower();
    if (trimmed.isEmpty())
        return false;
    if (trimmed == QLatin1String("localhost"))
        return true;

    bool numeric = true;
    for (char32_t c : trimmed.toUcs4())
        if (!QChar::isNumber(c) && c != U'.')
            numeric = false;
    if (numeric && trimmed.contains(u'.'))
        return true;

    const QStringList labels = trimmed.split(u'.', Qt::SkipEmptyParts);
    if (labels.size() < 2 || graphemes(labels.constLast()).size() < 2)
        return false;
    for (const QString& label : labels) {
        const QStringList characters = graphemes(label);
        if (characters.isEmpty() || characters.size() > 63)
            return false;
        if (!isLetterOrNumber(characters.constFirst()) || !isLetterOrNumber(characters.constLast()))
            return false;
        if (!isValidHostLabel(label))
            return false;
    }
    return true;
}

std::optional<QString> normalizeURL(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty() || containsWhitespaceOrControl(trimmed))
        return std::nullopt;
    // A field that shows no scheme (Chromium leaves out "http://" and "https://") is parsed as if it
    // had one, but keeps none: which of the two the page uses cannot be told from the field.
    const bool hasScheme = startsWithWebScheme(trimmed);
    const QString candidate = hasScheme ? trimmed : QStringLiteral("https://") + trimmed;

    std::optional<AddressParts> parts = parseAddress(candidate);
    if (!parts)
        return std::nullopt;
    const QString scheme = parts->scheme.toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    if (parts->host.isEmpty() || !isValidHost(parts->host))
        return std::nullopt;

    QString result = hasScheme ? scheme + QStringLiteral("://") + parts->host : parts->host;
    if (!parts->port.isEmpty())
        result += u':' + parts->port;
    result += parts->path;
    if (parts->query)
        result += u'?' + *parts->query;
    return result;
}

bool isAddressField(const QString& hintText, const QString& bundleIdentifier) {
    for (const char* word : {"address", "url", "location"})
        if (hintText.contains(QLatin1String(word)))
            return true;
    switch (BrowserIdentity::browserFamily(bundleIdentifier).value_or(BrowserIdentity::BrowserFamily::other)) {
    case BrowserIdentity::BrowserFamily::chromium:
        return hintText.contains(QLatin1String("omnibox")) || hintText.contains(QLatin1String("search"));
    case BrowserIdentity::BrowserFamily::firefox:
        return hintText.contains(QLatin1String("search")) || hintText.contains(QLatin1String("navigation"));
    case BrowserIdentity::BrowserFamily::other:
        break;
    }
    return false;
}

} // namespace pastframe::BrowserAddress
