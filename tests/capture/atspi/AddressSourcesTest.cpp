#include "capture/atspi/AddressSources.h"
#include "tests/capture/atspi/FakeAccessibleTree.h"

#include <gtest/gtest.h>

using namespace pastframe;
using namespace pastframe::atspi;
using pastframe::testing::document;
using pastframe::testing::entry;
using pastframe::testing::FakeAccessibleTree;
using pastframe::testing::named;

namespace {

const QString kAlpha = QStringLiteral("http://127.0.0.1:8377/alpha.html");

AddressObject object(const QString& text) {
    return {{QStringLiteral(":1.7"), QStringLiteral("/org/a11y/atspi/accessible/1")}, text};
}

} // namespace

TEST(AddressSources, TheAddressIsThePagesWhileTheFieldShowsItToo) {
    struct Case {
        const char* what;
        std::optional<QString> document;
        std::optional<QString> field;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"Chromium leaves the scheme out", kAlpha, QStringLiteral("127.0.0.1:8377/alpha.html"), kAlpha},
        {"Firefox shows it", kAlpha, kAlpha, kAlpha},
        {"and www.", QStringLiteral("https://www.example.com/"), QStringLiteral("example.com"),
         QStringLiteral("https://www.example.com/")},
        {"the field shows the next page while the tree still holds the last", kAlpha,
         QStringLiteral("127.0.0.1:8377/beta.html"), std::nullopt},
        {"the user is typing an address", kAlpha, QStringLiteral("http://127.0.0.1:8377/bet"), std::nullopt},
        {"the user is typing a search", kAlpha, QStringLiteral("weather tomorrow"), std::nullopt},
        {"a window without an address field", kAlpha, std::nullopt, kAlpha},
        {"no page: the field's address", std::nullopt, QStringLiteral(" example.com/a#b "),
         QStringLiteral("example.com/a")},
        {"no page and a search in the field", std::nullopt, QStringLiteral("weather tomorrow"), std::nullopt},
        {"a page from disk", QStringLiteral("file:///home/me/notes.html"), QStringLiteral("file:///home/me/notes.html"),
         std::nullopt},
        {"a page of the browser's own, however the field reads", QStringLiteral("chrome://newtab/"),
         QStringLiteral("example.com"), std::nullopt},
        {"nothing found", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& test : cases) {
        AddressSources sources;
        if (test.document)
            sources.document = object(*test.document);
        if (test.field)
            sources.field = object(*test.field);
        EXPECT_EQ(sources.address(), test.expected) << test.what;
    }
}

// A second look at the two objects a walk found, as the capture tick takes it before and after its
// screenshot, notices every way a browser shows that the window has gone to another page.
TEST(AddressSources, ASecondLookNoticesAnotherPage) {
    using Outcome = AddressRecheck::Outcome;
    struct Case {
        const char* what;
        std::function<void(FakeAccessibleTree&, const AccessibleRef& page, const AccessibleRef& field)> change;
        Outcome expected;
    };
    // The field still shows the next page while the tree holds the last one: both are read again.
    const Case cases[] = {
        {"nothing changed", [](auto&, auto&, auto&) {}, Outcome::unchanged},
        {"the field shows another address",
         [](FakeAccessibleTree& tree, auto&, const AccessibleRef& field) {
             tree.update(field, [](AccessibleNode& n) { n.text = QStringLiteral("127.0.0.1:8377/gamma.html"); });
         },
         Outcome::changed},
        {"Chromium keeps the page the tab left, out of the tree",
         [](FakeAccessibleTree& tree, const AccessibleRef& page, auto&) { tree.detach(page); }, Outcome::changed},
        {"Firefox's page the tab left is defunct",
         [](FakeAccessibleTree& tree, const AccessibleRef& page, auto&) {
             tree.update(page, [](AccessibleNode& n) { n.states = uint64_t(1) << AccessibleState::kDefunct; });
         },
         Outcome::changed},
        {"another tab is in front",
         [](FakeAccessibleTree& tree, const AccessibleRef& page, auto&) {
             tree.update(page, [](AccessibleNode& n) { n.states = 0; });
         },
         Outcome::changed},
        {"the page changed its own address",
         [](FakeAccessibleTree& tree, const AccessibleRef& page, auto&) {
             tree.update(page, [](AccessibleNode& n) { n.documentURL = kAlpha + QStringLiteral("?tab=2"); });
         },
         Outcome::changed},
        {"the field has gone",
         [](FakeAccessibleTree& tree, auto&, const AccessibleRef& field) {
             tree.update(field, [](AccessibleNode& n) { n.text.reset(); });
         },
         Outcome::changed},
        {"the browser does not answer",
         [](FakeAccessibleTree& tree, const AccessibleRef& page, auto&) { tree.hang(page); }, Outcome::unanswered},
    };
    for (const Case& test : cases) {
        FakeAccessibleTree tree;
        const AccessibleRef window = tree.add(named(QStringLiteral("Alpha Page - Chromium")));
        const AccessibleRef field = tree.add(
            entry(QStringLiteral("Address and search bar"), QStringLiteral("127.0.0.1:8377/alpha.html")), window);
        const AccessibleRef page = tree.add(document(kAlpha), window);
        tree.update(field, [](AccessibleNode& n) { n.text = QStringLiteral("127.0.0.1:8377/beta.html"); });
        const AddressSources sources{AddressObject{page, kAlpha},
                                     AddressObject{field, QStringLiteral("127.0.0.1:8377/beta.html")}};
        ASSERT_EQ(sources.address(), std::nullopt);
        test.change(tree, page, field);
        EXPECT_EQ(sources.recheck(tree), test.expected) << test.what;
        if (test.expected == Outcome::unchanged)
            EXPECT_EQ(tree.batches, 2) << "one round trip for each object, not a walk";
    }

    // Once they agree, the field alone is read: a round trip, and any other page changes it.
    FakeAccessibleTree tree;
    const AccessibleRef window = tree.add(named(QStringLiteral("Alpha Page - Chromium")));
    const AccessibleRef field =
        tree.add(entry(QStringLiteral("Address and search bar"), QStringLiteral("127.0.0.1:8377/alpha.html")), window);
    const AccessibleRef page = tree.add(document(kAlpha), window);
    const AddressSources agreed{AddressObject{page, kAlpha},
                                AddressObject{field, QStringLiteral("127.0.0.1:8377/alpha.html")}};
    EXPECT_EQ(agreed.recheck(tree), Outcome::unchanged);
    EXPECT_EQ(tree.batches, 1);
    tree.update(field, [](AccessibleNode& n) { n.text = QStringLiteral("127.0.0.1:8377/beta.html"); });
    EXPECT_EQ(agreed.recheck(tree), Outcome::changed);

    // A window whose walk found nothing has nothing to look at again.
    FakeAccessibleTree empty;
    EXPECT_EQ(AddressSources{}.recheck(empty), Outcome::changed);
    EXPECT_EQ(empty.batches, 0);
}
