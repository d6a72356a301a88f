#include "timeline/model/TimelineAppSegment.h"
#include "timeline/model/TimelineAppVisualCache.h"
#include "timeline/model/TimelineSearchAppFilter.h"

#include "tests/support/FakeApplicationLocator.h"
#include "tests/timeline/model/TimelineFrames.h"

#include <gtest/gtest.h>

using namespace pastframe;
using pastframe::testing::appChunk;
using pastframe::testing::appFrame;

namespace {

std::unique_ptr<TimelineAppVisualCache> memoryOnlyVisuals() {
    return std::make_unique<TimelineAppVisualCache>(
        TimelineAppVisualCache::Options{std::make_shared<pastframe::testing::FakeApplicationLocator>(), std::nullopt});
}

TEST(TimelineAppVisualCache, PaletteIndexesByScalarHash) {
    EXPECT_EQ(TimelineAppVisualCache::appIdentityHash("abc"), 0xe71fa2190541574bULL);
    struct Case {
        QString key;
        int index;
    };
    const std::vector<Case> cases{
        {"abc", 3},                       // orange
        {"Unknown", 1},                   // green
        {QString::fromUtf8("\u00e9"), 4}, // purple: hashed as one scalar, not two UTF-8 bytes
        {"", 5},                          // the offset basis itself: cyan
    };
    const auto& palette = TimelineAppVisualCache::fallbackPalette();
    for (const Case& c : cases) {
        EXPECT_EQ(TimelineAppVisualCache::appIdentityHash(c.key) & 7, quint64(c.index)) << c.key.toStdString();
        EXPECT_EQ(TimelineAppVisualCache::paletteColor(c.key), palette[c.index]) << c.key.toStdString();
    }
}

QString runs(const QList<TimelineAppSegment>& segments) {
    QStringList out;
    for (const auto& s : segments)
        out << QStringLiteral("%1:%2-%3").arg(s.appName).arg(s.startIndex).arg(s.endIndex);
    return out.join(' ');
}

TEST(TimelineAppSegment, CutsRunsOfOneApplication) {
    const auto A = [] { return appFrame(QString("a.id"), QString("A")); };
    const auto B = [] { return appFrame(QString("b.id"), QString("B")); };
    struct Case {
        const char* name;
        QList<MemoryFrame> frames;
        QString runs;
    };
    const std::vector<Case> cases{
        {"none", {}, ""},
        {"one frame", {A()}, "A:0-0"},
        {"A,A,B,A gives three runs", {A(), A(), B(), A()}, "A:0-1 B:2-2 A:3-3"},
        {"no name or identifier", {appFrame(std::nullopt, std::nullopt)}, "Unknown:0-0"},
        {"empty app name falls back to the display name",
         {appFrame(std::nullopt, QString(""), "Editor")},
         "Editor:0-0"},
        {"a name change starts a run",
         {appFrame(QString("a.id"), QString("A")), appFrame(QString("a.id"), std::nullopt, "A2")},
         "A:0-0 A2:1-1"},
        {"present and absent identifier differ",
         {appFrame(QString("x"), QString("X")), appFrame(std::nullopt, QString("X"))},
         "X:0-0 X:1-1"},
        {"composed and decomposed names are one application",
         {appFrame(std::nullopt, QString::fromUtf8("Caf\u00e9")),
          appFrame(std::nullopt, QString::fromUtf8("Cafe\u0301"))},
         QString::fromUtf8("Caf\u00e9:0-1")},
    };
    auto visuals = memoryOnlyVisuals();
    for (const Case& c : cases)
        EXPECT_EQ(runs(TimelineAppSegment::segments(c.frames, *visuals)), c.runs) << c.name;
}

TEST(TimelineAppSegment, ColoursComeFromTheVisualsAndIdsAreFresh) {
    auto visuals = memoryOnlyVisuals();
    const QList<MemoryFrame> frames{appFrame(QString("a.id"), QString("A")), appFrame(QString("b.id"), QString("B")),
                                    appFrame(QString("a.id"), QString("A")), appFrame(std::nullopt, std::nullopt),
                                    appFrame(QString(""), QString("Blank"))};
    const auto first = TimelineAppSegment::segments(frames, *visuals);
    ASSERT_EQ(first.size(), 5);
    EXPECT_EQ(first[0].color, first[2].color);
    EXPECT_EQ(first[0].color, TimelineAppVisualCache::paletteColor("a.id"));
    EXPECT_EQ(first[3].color, TimelineAppVisualCache::fallbackPalette()[1]) << "Unknown is green";
    EXPECT_EQ(first[4].color, TimelineAppVisualCache::fallbackPalette()[5]) << "the empty identifier is its own key";
    EXPECT_EQ(first[4].bundleIdentifier, QString(""));
    const auto second = TimelineAppSegment::segments(frames, *visuals);
    EXPECT_EQ(runs(second), runs(first));
    EXPECT_NE(second[0].id, first[0].id);
    EXPECT_EQ(TimelineAppSegment::appColors(frames, *visuals).size(), 4);
}

QString describe(const QList<TimelineSearchAppFilter>& filters) {
    QStringList out;
    for (const auto& f : filters)
        out << QStringLiteral("%1=%2(%3)").arg(f.id, f.appName).arg(f.count);
    return out.join(' ');
}

TEST(AppFilters, CountNameAndOrder) {
    const auto f = [](const char* bundle, const char* name) {
        return appFrame(bundle ? std::optional<QString>(bundle) : std::nullopt,
                        name ? std::optional<QString>(name) : std::nullopt);
    };
    const auto c = [](const char* bundle, const char* name) {
        return appChunk(bundle ? std::optional<QString>(bundle) : std::nullopt,
                        name ? std::optional<QString>(name) : std::nullopt);
    };
    struct Case {
        const char* name;
        QList<MemoryFrame> frames;
        QList<PersistedAudioChunk> chunks;
        QString filters;
    };
    const std::vector<Case> cases{
        {"nothing", {}, {}, ""},
        {"counts, then names without case",
         {f("a", "Alpha"), f("a", "Alpha"), f("a", "Alpha"), f("a", "Alpha"), f("a", "Alpha"), f("c", "Charlie"),
          f("c", "Charlie"), f("c", "Charlie"), f("b", "bravo"), f("b", "bravo")},
         {c("b", "bravo")},
         "bundle:a=Alpha(5) bundle:b=bravo(3) bundle:c=Charlie(3)"},
        {"an unnamed audio chunk keeps the frames' name", {f("s", "Safari")}, {c("s", nullptr)}, "bundle:s=Safari(2)"},
        {"the first real name wins over an unnamed first result",
         {},
         {c("s", nullptr), c("s", "Safari"), c("s", "Other")},
         "bundle:s=Safari(3)"},
        {"no identifier and no name", {f(nullptr, nullptr)}, {}, "name:Unknown=Unknown(1)"},
        {"an empty identifier counts under the name", {f("", "Term")}, {}, "name:Term=Term(1)"},
        {"equal names order by id",
         {f("z.two", "Same"), f("a.one", "same")},
         {},
         "bundle:a.one=same(1) bundle:z.two=Same(1)"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(describe(appFilters(k.frames, k.chunks)), k.filters) << k.name;
}

TEST(AppFilters, RecordsTheBundleIdentifierForTheIcon) {
    const auto filters = appFilters({appFrame(QString(""), QString("Term")), appFrame(std::nullopt, std::nullopt)}, {});
    ASSERT_EQ(filters.size(), 2);
    for (const auto& filter : filters) {
        if (filter.id == "name:Term")
            EXPECT_EQ(filter.bundleIdentifier, QString(""));
        else
            EXPECT_EQ(filter.bundleIdentifier, std::nullopt);
    }
}

} // namespace
