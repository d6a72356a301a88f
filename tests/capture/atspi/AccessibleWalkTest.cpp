#include "capture/atspi/AccessibleWalk.h"
#include "tests/capture/atspi/FakeAccessibleTree.h"

#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::atspi;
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
        const WalkResult result = AccessibleWalk(tree, {}).findAddress(window, kChromium);
        if (depth <= 8) {
            EXPECT_EQ(result.end, WalkEnd::found) << depth;
            EXPECT_EQ(result.value, QStringLiteral("https://example.com")) << depth;
        } else {
            EXPECT_EQ(result.end, WalkEnd::notFound) << depth;
            EXPECT_FALSE(result.value);
        }
    }
}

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

    const Case cases[] = {
        {"address hint in any letter case",
         {entry(QStringLiteral("ADDRESS BAR"), QStringLiteral("example.com/a#b"))},
         kChromium,
         QStringLiteral("https://example.com/a")},
        {"a search phrase is passed over for the next field",
         {entry(QStringLiteral("Address"), QStringLiteral("cheap flights")),
          entry(QStringLiteral("URL"), QStringLiteral("example.org"))},
         kChromium,
         QStringLiteral("https://example.org")},
        {"a page field before the address bar is not an address field",
         {entry(QStringLiteral("Your e-mail"), QStringLiteral("me@example.com")),
          entry(QStringLiteral("Address and search bar"), QStringLiteral("example.org"))},
         kChromium,
         QStringLiteral("https://example.org")},
        {"omnibox counts in Chromium",
         {entry(QStringLiteral("Omnibox"), QStringLiteral("example.com"))},
         kChromium,
         QStringLiteral("https://example.com")},
        {"omnibox does not count in Firefox",
         {entry(QStringLiteral("Omnibox"), QStringLiteral("example.com"))},
         kFirefox,
         std::nullopt},
        {"navigation counts in Firefox",
         {entry(QStringLiteral("Navigation"), QStringLiteral("example.com"))},
         kFirefox,
         QStringLiteral("https://example.com")},
        {"placeholder hint", {placeholderOnly}, kFirefox, QStringLiteral("https://example.org")},
        {"description hint, text role", {byDescription}, kFirefox, QStringLiteral("https://example.org")},
        {"identifier hint", {byId}, kFirefox, QStringLiteral("https://example.org")},
        {"password fields are never read", {password}, kChromium, std::nullopt},
        {"only entries count", {notAnEntry}, kChromium, std::nullopt},
    };
    for (const Case& test : cases) {
        FakeAccessibleTree tree;
        const AccessibleRef window = tree.add(named(QStringLiteral("Window")));
        const AccessibleRef toolbar = tree.add(named(QStringLiteral("Toolbar")), window);
        for (const AccessibleNode& node : test.entries)
            tree.add(node, toolbar);
        const WalkResult result = AccessibleWalk(tree, {}).findAddress(window, test.browser);
        EXPECT_EQ(result.value, test.expected) << test.what;
        EXPECT_EQ(result.end, test.expected ? WalkEnd::found : WalkEnd::notFound) << test.what;
    }
}

TEST(AccessibleWalk, ReadsTheTextOfAddressFieldsOnly) {
    FakeAccessibleTree tree;
    const AccessibleRef window = tree.add(named(QStringLiteral("Window")));
    const AccessibleRef formField = tree.add(entry(QStringLiteral("Card number"), QStringLiteral("4111")), window);
    const AccessibleRef password =
        tree.add(entry(QStringLiteral("Address"), QStringLiteral("hunter2"), AccessibleRole::kPasswordText), window);
    const AccessibleRef address = tree.add(entry(QStringLiteral("Address"), QStringLiteral("example.com")), window);
    EXPECT_EQ(AccessibleWalk(tree, {}).findAddress(window, kChromium).end, WalkEnd::found);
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

    WalkResult result = AccessibleWalk(tree, {8, 500}).findAddress(window, kChromium);
    EXPECT_EQ(result.end, WalkEnd::nodeBudgetExhausted);
    EXPECT_LE(result.nodesRead, 500);
    EXPECT_EQ(AccessibleWalk(tree, {8, 500}).findPrivateMarker(window).end, WalkEnd::nodeBudgetExhausted);

    // An address field met before the budget runs out is still found.
    FakeAccessibleTree small;
    const AccessibleRef smallWindow = small.add(named(QStringLiteral("Window")));
    small.add(entry(QStringLiteral("Address"), QStringLiteral("example.com")), smallWindow);
    for (int i = 0; i < 3000; ++i)
        small.add(named(QStringLiteral("Paragraph")), smallWindow);
    result = AccessibleWalk(small, {8, 500}).findAddress(smallWindow, kChromium);
    EXPECT_EQ(result.end, WalkEnd::found);

    // Everything read within the budget: an honest "not there".
    result = AccessibleWalk(tree, {8, 5000}).findAddress(window, kChromium);
    EXPECT_EQ(result.end, WalkEnd::notFound);
    EXPECT_EQ(result.nodesRead, 3002);
}

TEST(AccessibleWalk, AsksSiblingsTogether) {
    FakeAccessibleTree tree;
    const AccessibleRef window = tree.add(named(QStringLiteral("Window")));
    for (int i = 0; i < 50; ++i)
        tree.add(named(QStringLiteral("Tab")), window);
    AccessibleWalk(tree, {}).findAddress(window, kChromium);
    EXPECT_EQ(tree.batches, 2); // the window, then its 50 children in one go
}

TEST(AccessibleWalk, AHungApplicationEndsTheWalkAsTimedOut) {
    FakeAccessibleTree tree;
    const AccessibleRef window = tree.add(named(QStringLiteral("Window")));
    const AccessibleRef toolbar = tree.add(named(QStringLiteral("Toolbar")), window);
    tree.add(entry(QStringLiteral("Address"), QStringLiteral("example.com")), toolbar);
    tree.hang(toolbar);
    EXPECT_EQ(AccessibleWalk(tree, {}).findAddress(window, kChromium).end, WalkEnd::timedOut);
    EXPECT_EQ(AccessibleWalk(tree, {}).findPrivateMarker(window).end, WalkEnd::timedOut);

    FakeAccessibleTree hungWindow;
    const AccessibleRef only = hungWindow.add(named(QStringLiteral("Window")));
    hungWindow.hang(only);
    EXPECT_EQ(AccessibleWalk(hungWindow, {}).findAddress(only, kChromium).end, WalkEnd::timedOut);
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
