#include "capture/atspi/AccessibleWalk.h"
#include "tests/capture/atspi/FakeAccessibleTree.h"

#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::atspi;
using pastframe::testing::document;
using pastframe::testing::entry;
using pastframe::testing::FakeAccessibleTree;
using pastframe::testing::named;

namespace {

const QString kChromium = QStringLiteral("Chromium");
const QString kFirefox = QStringLiteral("firefox");

} // namespace

TEST(AccessibleWalk, FindsTheAddressFieldDownToDepthEightAndNoDeeper) {
    for (int depth : {1, 8, 9}) {
        FakeAccessibleTree tree;
        const AccessibleRef window = tree.add(named(QStringLiteral("Inbox - Chromium")));
        tree.add(entry(QStringLiteral("Address and search bar"), QStringLiteral("example.com")),
                 tree.chain(window, depth - 1));
        const AddressWalkResult result = AccessibleWalk(tree, {}).findAddressSources(window, kChromium);
        EXPECT_EQ(result.end, WalkEnd::notFound) << depth << ": no page to find, so every object is read";
        EXPECT_EQ(result.sources.address(), depth <= 8 ? std::optional(QStringLiteral("example.com")) : std::nullopt)
            << depth;
    }
}

// Without a page, the address field's address is the window's.
TEST(AccessibleWalk, TakesTheFirstEntryThatIsAnAddressFieldHoldingAnAddress) {
    struct Case {
        const char* what;
        std::vector<AccessibleNode> entries; // siblings in tree order
        QString browser;
        std::optional<QString> expected;
    };
    AccessibleNode password =
        entry(QStringLiteral("Address"), QStringLiteral("secret.example.com"), AccessibleRole::kPasswordText);
    AccessibleNode placeholderOnly = entry(QString(), QStringLiteral("example.org"));
    placeholderOnly.placeholder = QStringLiteral("Enter URL");
    AccessibleNode byDescription = entry(QString(), QStringLiteral("example.org"), AccessibleRole::kText);
    byDescription.description = QStringLiteral("Location");
    AccessibleNode byId = entry(QString(), QStringLiteral("example.org"));
    byId.accessibleId = QStringLiteral("urlbar-input");
    AccessibleNode notAnEntry = named(QStringLiteral("Address"));
    notAnEntry.text = QStringLiteral("example.net");
    // Firefox's address bar: an editable combo box holding the text itself.
    AccessibleNode comboBox = entry(QStringLiteral("Search or enter address"),
                                    QStringLiteral("http://127.0.0.1:8377/alpha.html"), AccessibleRole::kComboBox);
    comboBox.states = uint64_t(1) << AccessibleState::kEditable;
    AccessibleNode fixedComboBox = comboBox;
    fixedComboBox.states = 0;

    const Case cases[] = {
        {"address hint in any letter case",
         {entry(QStringLiteral("ADDRESS BAR"), QStringLiteral("example.com/a#b"))},
         kChromium,
         QStringLiteral("example.com/a")},
        {"a search phrase is passed over for the next field",
         {entry(QStringLiteral("Address"), QStringLiteral("cheap flights")),
          entry(QStringLiteral("URL"), QStringLiteral("example.org"))},
         kChromium,
         QStringLiteral("example.org")},
        {"a page field before the address bar is not an address field",
         {entry(QStringLiteral("Your e-mail"), QStringLiteral("me@example.com")),
          entry(QStringLiteral("Address and search bar"), QStringLiteral("example.org"))},
         kChromium,
         QStringLiteral("example.org")},
        {"omnibox counts in Chromium",
         {entry(QStringLiteral("Omnibox"), QStringLiteral("example.com"))},
         kChromium,
         QStringLiteral("example.com")},
        {"omnibox does not count in Firefox",
         {entry(QStringLiteral("Omnibox"), QStringLiteral("example.com"))},
         kFirefox,
         std::nullopt},
        {"navigation counts in Firefox",
         {entry(QStringLiteral("Navigation"), QStringLiteral("example.com"))},
         kFirefox,
         QStringLiteral("example.com")},
        {"placeholder hint", {placeholderOnly}, kFirefox, QStringLiteral("example.org")},
        {"description hint, text role", {byDescription}, kFirefox, QStringLiteral("example.org")},
        {"identifier hint", {byId}, kFirefox, QStringLiteral("example.org")},
        {"password fields are never read", {password}, kChromium, std::nullopt},
        {"only entries count", {notAnEntry}, kChromium, std::nullopt},
        {"an editable combo box",
         {comboBox},
         QStringLiteral("firefox-esr"),
         QStringLiteral("http://127.0.0.1:8377/alpha.html")},
        {"a combo box that cannot be edited is a list", {fixedComboBox}, QStringLiteral("firefox-esr"), std::nullopt},
    };
    for (const Case& test : cases) {
        FakeAccessibleTree tree;
        const AccessibleRef window = tree.add(named(QStringLiteral("Window")));
        const AccessibleRef toolbar = tree.add(named(QStringLiteral("Toolbar")), window);
        for (const AccessibleNode& node : test.entries)
            tree.add(node, toolbar);
        const AddressWalkResult result = AccessibleWalk(tree, {}).findAddressSources(window, test.browser);
        EXPECT_EQ(result.sources.address(), test.expected) << test.what;
        EXPECT_FALSE(result.sources.document) << test.what;
    }
}

TEST(AccessibleWalk, ReadsTheTextOfAddressFieldsOnly) {
    FakeAccessibleTree tree;
    const AccessibleRef window = tree.add(named(QStringLiteral("Window")));
    const AccessibleRef formField = tree.add(entry(QStringLiteral("Card number"), QStringLiteral("4111")), window);
    const AccessibleRef password =
        tree.add(entry(QStringLiteral("Address"), QStringLiteral("hunter2"), AccessibleRole::kPasswordText), window);
    const AccessibleRef address = tree.add(entry(QStringLiteral("Address"), QStringLiteral("example.com")), window);
    const AddressWalkResult result = AccessibleWalk(tree, {}).findAddressSources(window, kChromium);
    EXPECT_EQ(result.sources.field, (AddressObject{address, QStringLiteral("example.com")}));
    EXPECT_EQ(tree.textRead, std::set<QString>{address.path});
    EXPECT_FALSE(tree.textRead.count(formField.path));
    EXPECT_FALSE(tree.textRead.count(password.path));
}

TEST(AccessibleWalk, StopsAtTheNodeBudget) {
    FakeAccessibleTree tree;
    const AccessibleRef window = tree.add(named(QStringLiteral("Window")));
    const AccessibleRef page = tree.add(named(QStringLiteral("Page")), window);
    for (int i = 0; i < 3000; ++i)
        tree.add(named(QStringLiteral("Paragraph")), page);

    AddressWalkResult result = AccessibleWalk(tree, {8, 500}).findAddressSources(window, kChromium);
    EXPECT_EQ(result.end, WalkEnd::nodeBudgetExhausted);
    EXPECT_LE(result.nodesRead, 500);
    EXPECT_EQ(AccessibleWalk(tree, {8, 500}).findPrivateMarker(window).end, WalkEnd::nodeBudgetExhausted);

    // An address field met before the budget runs out is still found.
    FakeAccessibleTree small;
    const AccessibleRef smallWindow = small.add(named(QStringLiteral("Window")));
    small.add(entry(QStringLiteral("Address"), QStringLiteral("example.com")), smallWindow);
    for (int i = 0; i < 3000; ++i)
        small.add(named(QStringLiteral("Paragraph")), smallWindow);
    result = AccessibleWalk(small, {8, 500}).findAddressSources(smallWindow, kChromium);
    EXPECT_EQ(result.end, WalkEnd::nodeBudgetExhausted);
    EXPECT_EQ(result.sources.address(), QStringLiteral("example.com"));

    // Everything read within the budget: an honest "not there".
    result = AccessibleWalk(tree, {8, 5000}).findAddressSources(window, kChromium);
    EXPECT_EQ(result.end, WalkEnd::notFound);
    EXPECT_EQ(result.nodesRead, 3002);
}

TEST(AccessibleWalk, AsksSiblingsTogether) {
    FakeAccessibleTree tree;
    const AccessibleRef window = tree.add(named(QStringLiteral("Window")));
    for (int i = 0; i < 50; ++i)
        tree.add(named(QStringLiteral("Tab")), window);
    AccessibleWalk(tree, {}).findAddressSources(window, kChromium);
    EXPECT_EQ(tree.batches, 2); // the window, then its 50 children in one go
}

TEST(AccessibleWalk, AHungApplicationEndsTheWalkAsTimedOut) {
    FakeAccessibleTree tree;
    const AccessibleRef window = tree.add(named(QStringLiteral("Window")));
    const AccessibleRef toolbar = tree.add(named(QStringLiteral("Toolbar")), window);
    tree.add(entry(QStringLiteral("Address"), QStringLiteral("example.com")), toolbar);
    tree.hang(toolbar);
    const AddressWalkResult address = AccessibleWalk(tree, {}).findAddressSources(window, kChromium);
    EXPECT_EQ(address.end, WalkEnd::timedOut);
    EXPECT_TRUE(address.sources.isEmpty()) << "half a walk is not where the address is";
    EXPECT_EQ(AccessibleWalk(tree, {}).findPrivateMarker(window).end, WalkEnd::timedOut);

    FakeAccessibleTree hungWindow;
    const AccessibleRef only = hungWindow.add(named(QStringLiteral("Window")));
    hungWindow.hang(only);
    EXPECT_EQ(AccessibleWalk(hungWindow, {}).findAddressSources(only, kChromium).end, WalkEnd::timedOut);
}

TEST(AccessibleWalk, PrivateMarkersInAnyTextOfTheWindowDownToDepthEight) {
    struct Case {
        const char* what;
        std::function<void(AccessibleNode&)> mark;
        uint32_t role;
        bool isPrivate;
    };
    const Case cases[] = {
        {"name", [](AccessibleNode& n) { n.name = QStringLiteral("You are Incognito"); }, 0, true},
        {"description", [](AccessibleNode& n) { n.description = QStringLiteral("Private window"); }, 0, true},
        {"identifier", [](AccessibleNode& n) { n.accessibleId = QStringLiteral("incognito-badge"); }, 0, true},
        {"help", [](AccessibleNode& n) { n.helpText = QStringLiteral("PRIVATE BROWSING is on"); }, 0, true},
        {"placeholder of an entry",
         [](AccessibleNode& n) { n.placeholder = QStringLiteral("Search in a private window"); },
         AccessibleRole::kEntry, true},
        {"text of an entry", [](AccessibleNode& n) { n.text = QStringLiteral("about:privatebrowsing private tab"); },
         AccessibleRole::kEntry, true},
        {"composed accent", [](AccessibleNode& n) { n.name = QStringLiteral("Navigation priv\u00e9e"); }, 0, true},
        {"decomposed accent", [](AccessibleNode& n) { n.name = QStringLiteral("Navigation prive\u0301e"); }, 0, true},
        {"decomposed capital", [](AccessibleNode& n) { n.name = QStringLiteral("NAVEGACIO\u0301N PRIVADA"); }, 0, true},
        {"a window name in German",
         [](AccessibleNode& n) { n.name = QStringLiteral("Kiwi Seite - Chromium (anonym)"); }, 0, true},
        {"a label in German", [](AccessibleNode& n) { n.name = QStringLiteral("Inkognito"); }, 0, true},
        {"a description in Russian", [](AccessibleNode& n) { n.description = QString::fromUtf8("Режим инкогнито"); }, 0,
         true},
        {"text of a non-entry is not read", [](AccessibleNode& n) { n.text = QStringLiteral("incognito"); }, 0, false},
        {"plain texts", [](AccessibleNode& n) { n.name = QStringLiteral("Privacy settings"); }, 0, false},
    };
    for (const Case& test : cases) {
        for (int depth : {0, 8, 9}) {
            FakeAccessibleTree tree;
            AccessibleNode marked;
            marked.role = test.role;
            test.mark(marked);
            AccessibleRef window;
            if (depth == 0) {
                window = tree.add(marked);
            } else {
                window = tree.add(named(QStringLiteral("Window")));
                tree.add(marked, tree.chain(window, depth - 1));
            }
            const WalkResult result = AccessibleWalk(tree, {}).findPrivateMarker(window);
            const bool expected = test.isPrivate && depth <= 8;
            EXPECT_EQ(result.end, expected ? WalkEnd::found : WalkEnd::notFound) << test.what << " at " << depth;
        }
    }
}

// Firefox shows its private-browsing indicator, an image and a label, in private windows only; their
// class says what they are in every language. Only images and labels have their class read.
TEST(AccessibleWalk, FirefoxsPrivateBrowsingIndicatorByItsClass) {
    struct Case {
        const char* what;
        uint32_t role;
        const char* toolkitClass;
        bool isPrivate;
    };
    const Case cases[] = {
        {"the icon", AccessibleRole::kImage, "private-browsing-indicator-icon", true},
        {"the label", AccessibleRole::kLabel, "private-browsing-indicator-label", true},
        {"another image", AccessibleRole::kImage, "tab-icon-image", false},
        {"an image without class", AccessibleRole::kImage, nullptr, false},
        {"not an image or label: not asked", 0, "private-browsing-indicator-icon", false},
    };
    for (const Case& test : cases) {
        FakeAccessibleTree tree;
        const AccessibleRef window = tree.add(named(QStringLiteral("Kiwi \u2014 Mozilla Firefox")));
        const AccessibleRef toolbar = tree.add(named(QStringLiteral("Browser tabs")), window);
        const AccessibleRef button = tree.add(named(QStringLiteral("List all tabs")), toolbar);
        AccessibleNode indicator;
        indicator.role = test.role;
        if (test.toolkitClass)
            indicator.toolkitClass = QString::fromLatin1(test.toolkitClass);
        const AccessibleRef marked = tree.add(indicator, toolbar);
        const WalkResult result = AccessibleWalk(tree, {}).findPrivateMarker(window);
        EXPECT_EQ(result.end, test.isPrivate ? WalkEnd::found : WalkEnd::notFound) << test.what;
        EXPECT_FALSE(tree.classRead.count(window.path) || tree.classRead.count(toolbar.path) ||
                     tree.classRead.count(button.path))
            << test.what;
        EXPECT_EQ(tree.classRead.count(marked.path) == 1, test.role != 0) << test.what;
    }
}

TEST(AccessibleWalk, TheDocumentOnShowGivesThePagesAddress) {
    struct Case {
        const char* what;
        std::vector<AccessibleNode> documents; // siblings in tree order
        std::optional<QString> expected;
        std::optional<size_t> kept; // the document kept for a second look
    };
    const Case cases[] = {
        {"Chromium's document",
         {document(QStringLiteral("http://127.0.0.1:8377/alpha.html"))},
         QStringLiteral("http://127.0.0.1:8377/alpha.html"),
         0},
        {"background tabs are passed over",
         {document(QStringLiteral("https://example.org/old"), false),
          document(QStringLiteral("https://example.com/a#b"))},
         QStringLiteral("https://example.com/a"),
         1},
        {"a page of the browser's own before the tab's",
         {document(QStringLiteral("chrome://read-later.top-chrome/")),
          document(QStringLiteral("https://example.com/"))},
         QStringLiteral("https://example.com/"),
         1},
        {"the browser's own pages are no address",
         {document(QStringLiteral("about:privatebrowsing")), document(QStringLiteral("chrome://newtab/"))},
         std::nullopt,
         0},
        {"a document without an address", {document(QString())}, std::nullopt, 0},
        {"a page from disk", {document(QStringLiteral("file:///home/me/notes.html"))}, std::nullopt, 0},
        {"only a background tab", {document(QStringLiteral("https://example.org/"), false)}, std::nullopt, {}},
    };
    for (const Case& test : cases) {
        FakeAccessibleTree tree;
        const AccessibleRef window = tree.add(named(QStringLiteral("Window")));
        const AccessibleRef pane = tree.add(named(QStringLiteral("Pane")), tree.chain(window, 4));
        std::vector<AccessibleRef> documents;
        for (const AccessibleNode& node : test.documents)
            documents.push_back(tree.add(node, pane));
        const AddressWalkResult result = AccessibleWalk(tree, {}).findAddressSources(window, kChromium);
        EXPECT_EQ(result.sources.address(), test.expected) << test.what;
        ASSERT_EQ(result.sources.document.has_value(), test.kept.has_value()) << test.what;
        if (test.kept)
            EXPECT_EQ(result.sources.document->ref, documents[*test.kept]) << test.what;
    }
}

// The walk ends as soon as it has a page and a field that both hold a web address; a field that
// holds none (a page from disk, a search being typed) is still kept, for a second look.
TEST(AccessibleWalk, FindsThePageAndTheAddressFieldInOneWalk) {
    FakeAccessibleTree tree;
    const AccessibleRef window = tree.add(named(QStringLiteral("Alpha Page - Chromium")));
    const AccessibleRef toolbar = tree.add(named(QStringLiteral("Toolbar")), window);
    const AccessibleRef field =
        tree.add(entry(QStringLiteral("Address and search bar"), QStringLiteral("127.0.0.1:8377/alpha.html")), toolbar);
    const AccessibleRef page = tree.add(document(QStringLiteral("http://127.0.0.1:8377/alpha.html")), window);
    for (int i = 0; i < 20; ++i)
        tree.add(named(QStringLiteral("Status bar")), window);
    AddressWalkResult result = AccessibleWalk(tree, {}).findAddressSources(window, kChromium);
    EXPECT_EQ(result.end, WalkEnd::found);
    EXPECT_EQ(result.sources.field, (AddressObject{field, QStringLiteral("127.0.0.1:8377/alpha.html")}));
    EXPECT_EQ(result.sources.document, (AddressObject{page, QStringLiteral("http://127.0.0.1:8377/alpha.html")}));
    EXPECT_EQ(result.sources.address(), QStringLiteral("http://127.0.0.1:8377/alpha.html"));

    tree.update(field, [](AccessibleNode& node) { node.text = QStringLiteral("file:///home/me/notes.html"); });
    tree.update(page, [](AccessibleNode& node) { node.documentURL = QStringLiteral("file:///home/me/notes.html"); });
    result = AccessibleWalk(tree, {}).findAddressSources(window, kChromium);
    EXPECT_EQ(result.end, WalkEnd::notFound);
    EXPECT_EQ(result.sources.field, (AddressObject{field, QStringLiteral("file:///home/me/notes.html")}));
    EXPECT_EQ(result.sources.document, (AddressObject{page, QStringLiteral("file:///home/me/notes.html")}));
    EXPECT_EQ(result.sources.address(), std::nullopt);
}

TEST(AccessibleWalk, NeverEntersAPage) {
    FakeAccessibleTree tree;
    const AccessibleRef window = tree.add(named(QStringLiteral("Alpha Page - Chromium")));
    const AccessibleRef page = tree.add(document(QStringLiteral("https://example.com/")), window);
    // What a page says about private windows, and its own form fields, are not the browser's.
    tree.add(named(QStringLiteral("How to open an Incognito window")), page);
    const AccessibleRef field = tree.add(entry(QStringLiteral("Address"), QStringLiteral("example.net")), page);
    EXPECT_EQ(AccessibleWalk(tree, {}).findPrivateMarker(window).end, WalkEnd::notFound);
    EXPECT_FALSE(AccessibleWalk(tree, {}).findAddressSources(window, kChromium).sources.field);
    EXPECT_FALSE(tree.textRead.count(field.path));

    // A long page does not use up the node budget.
    for (int i = 0; i < 3000; ++i)
        tree.add(named(QStringLiteral("Paragraph")), page);
    EXPECT_EQ(AccessibleWalk(tree, {8, 500}).findPrivateMarker(window).end, WalkEnd::notFound);
}
