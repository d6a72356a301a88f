// The one notice that browser windows are left out because their private state cannot be known.
#include "tests/engine/EngineHarness.h"

using namespace pastframe;
using namespace pastframe::testing;

namespace {

struct NoticeRow {
    const char* name;
    BrowserInspectionGap gap;
    bool isPrivate;
    bool excludePrivateBrowsing;
    bool authorized;
    int expectedNotices;
};

class BrowserNoticeTable : public ::testing::TestWithParam<NoticeRow> {};

TEST_P(BrowserNoticeTable, ToldOnceAndOnlyWhenTheUserCanChangeIt) {
    const NoticeRow& row = GetParam();
    EngineHarness h;
    h.settings->setExcludePrivateBrowsing(row.excludePrivateBrowsing);
    h.notifier->authorized = row.authorized;
    h.context->context.appBundleIdentifier = QStringLiteral("Chromium");
    h.context->context.isPrivateBrowsing = row.isPrivate;
    h.context->gap = row.gap;
    h.build();
    h.engine->startScreenCapture();
    h.tick();
    for (int i = 0; i < 3; ++i)
        h.advance(2.0);
    h.settle();
    ASSERT_EQ(h.notifier->posted().size(), row.expectedNotices);
    for (const UserNotice& notice : h.notifier->posted()) {
        EXPECT_EQ(notice.identifier, QStringLiteral("capture.skipped.browser"));
        EXPECT_EQ(notice.title, QStringLiteral("Pastframe Is Not Recording Browser Windows"));
        EXPECT_TRUE(notice.body.contains(QStringLiteral("--force-renderer-accessibility")));
    }
    if (row.expectedNotices > 0 && row.gap == BrowserInspectionGap::accessibilityOff) {
        EXPECT_TRUE(h.notifier->posted().front().body.contains(QStringLiteral("accessibility support is off")));
    }
}

using Gap = BrowserInspectionGap;

INSTANTIATE_TEST_SUITE_P(Cases, BrowserNoticeTable,
                         ::testing::Values(NoticeRow{"accessibilityOff", Gap::accessibilityOff, true, true, true, 1},
                                           NoticeRow{"browserNotExposed", Gap::browserNotExposed, true, true, true, 1},
                                           NoticeRow{"passingReason", Gap::none, true, true, true, 0},
                                           NoticeRow{"privateBrowsingNotExcluded", Gap::accessibilityOff, true, false,
                                                     true, 0},
                                           NoticeRow{"notAuthorized", Gap::accessibilityOff, true, true, false, 0}),
                         [](const ::testing::TestParamInfo<NoticeRow>& info) { return std::string(info.param.name); });

} // namespace
