#include "timeline/model/TimelineSearchDedupe.h"
#include "timeline/model/TimelineSearchResult.h"

#include "tests/timeline/model/TimelineFrames.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace pastframe;

namespace {

MemoryFrame textFrame(const char* tag, std::optional<QString> bundle, QString text, quint64 signature) {
    MemoryFrame frame = pastframe::testing::appFrame(std::move(bundle), QStringLiteral("App"));
    frame.text = std::move(text);
    frame.signature.value = signature;
    frame.displayName = QString::fromLatin1(tag);
    return frame;
}

QStringList tags(const QList<MemoryFrame>& frames) {
    QStringList out;
    for (const MemoryFrame& f : frames)
        out << f.displayName;
    return out;
}

TEST(SearchTextFingerprint, NormalisesCaseAndWhiteSpace) {
    struct Case {
        QString text;
        QString fingerprint;
    };
    const std::vector<Case> cases{
        {"  Hello   World \n\tAgain ", "hello world again"},
        {"", ""},
        {" \n\t ", ""},
        {QString::fromUtf8("\u00c9T\u00c9\u2028Line"), QString::fromUtf8("\u00e9t\u00e9 line")},
        // Decomposed and composed accents are one text.
        {QString::fromUtf8("Cafe\u0301"), QString::fromUtf8("caf\u00e9")},
    };
    for (const Case& c : cases) {
        MemoryFrame frame;
        frame.text = c.text;
        EXPECT_EQ(searchTextFingerprint(frame), c.fingerprint) << c.text.toStdString();
    }
}

TEST(SearchTextFingerprint, KeepsTheWholeText) {
    // Two pages of one site share their first screenful of menus; what follows tells them apart.
    MemoryFrame frame;
    frame.text = QString(599, QLatin1Char('a')) + QString::fromUtf8("e\u0301") + QStringLiteral("\nTAIL");
    EXPECT_EQ(searchTextFingerprint(frame), QString(599, QLatin1Char('a')) + QString::fromUtf8("\u00e9 tail"));
}

TEST(DedupeSearchMatches, Table) {
    const QString a = QStringLiteral("com.example.a");
    const QString b = QStringLiteral("com.example.b");
    const QString long1 = QString(600, QLatin1Char('x')) + QStringLiteral(" one");
    const QString long2 = QString(600, QLatin1Char('x')) + QStringLiteral(" two");
    struct Case {
        const char* name;
        QList<MemoryFrame> input;
        QStringList kept;
    };
    const std::vector<Case> cases{
        {"empty", {}, {}},
        {"one", {textFrame("1", a, "x", 0)}, {"1"}},
        {"same text, other case and spacing",
         {textFrame("1", a, "Hello  World", 0x0), textFrame("2", a, "hello\nworld ", ~0ULL)},
         {"1"}},
        {"empty texts, 8 bits apart", {textFrame("1", a, "", 0x0), textFrame("2", a, " ", 0xFF)}, {"1"}},
        {"empty texts, 9 bits apart", {textFrame("1", a, "", 0x0), textFrame("2", a, "", 0x1FF)}, {"1", "2"}},
        {"same text, other application", {textFrame("1", a, "same", 0), textFrame("2", b, "same", 0)}, {"1", "2"}},
        {"absent against present identifier",
         {textFrame("1", std::nullopt, "same", 0), textFrame("2", a, "same", 0)},
         {"1", "2"}},
        {"absent against absent",
         {textFrame("1", std::nullopt, "same", 0), textFrame("2", std::nullopt, "same", 7)},
         {"1"}},
        {"empty against empty identifier",
         {textFrame("1", QString(""), "t", 0), textFrame("2", QString(""), "t", 0)},
         {"1"}},
        // B is near A; C is near B but not A: C is only compared with the kept A.
        {"chain A~B~C keeps A and C",
         {textFrame("A", a, "", 0x0), textFrame("B", a, "", 0xFF), textFrame("C", a, "", 0xFFFF)},
         {"A", "C"}},
        {"texts that differ only after their first 600 characters",
         {textFrame("1", a, long1, 0), textFrame("2", a, long2, ~0ULL)},
         {"1", "2"}},
        {"different texts, far signatures", {textFrame("1", a, "one", 0), textFrame("2", a, "two", ~0ULL)}, {"1", "2"}},
        // A page scrolled, or another page of one site, looks alike at 8 x 8 but shows other text.
        {"alike pictures, page scrolled by paragraphs",
         {textFrame("1", a, "menu\nharbour one\nalpha\nbeta", 0x0),
          textFrame("2", a, "menu\nbeta\ngamma\nharbour two", 0x1)},
         {"1", "2"}},
        {"alike pictures, two lines added in a terminal",
         {textFrame("1", a, "$ ls\nquokka.txt", 0x0), textFrame("2", a, "$ ls\nquokka.txt\n$ date\nmon 3 june", 0x3)},
         {"1", "2"}},
        // The same screen with the clock turned, a counter moved or the cursor blinking: one result.
        {"alike pictures, the clock turned",
         {textFrame("1", a, "harbour\nmon 10:41 am", 0x0), textFrame("2", a, "Harbour\nMon 10:42 AM", 0x7)},
         {"1"}},
        {"alike pictures, a counter and its signs moved",
         {textFrame("1", a, "copying files\n41% [=====>   ]", 0x0),
          textFrame("2", a, "copying files\n42% [======>  ]", 0x7)},
         {"1"}},
        // Text that differs is its own result, however alike the pictures look.
        {"alike pictures, one line added",
         {textFrame("1", a, "harbour", 0x0), textFrame("2", a, "harbour\n$ l", 0x7)},
         {"1", "2"}},
        {"alike pictures, one line's words changed",
         {textFrame("1", a, "harbour\n$ ls quokka", 0x0), textFrame("2", a, "harbour\n$ ls wombat", 0x7)},
         {"1", "2"}},
        {"alike pictures, the clock turned and a line added",
         {textFrame("1", a, "harbour\n10:41", 0x0), textFrame("2", a, "harbour\n10:42\n$ ls", 0x7)},
         {"1", "2"}},
        {"one line changed, pictures far apart",
         {textFrame("1", a, "harbour\n10:41", 0x0), textFrame("2", a, "harbour\n10:42", 0x1FF)},
         {"1", "2"}},
        // A terminal one line longer at every frame: each frame is a result of its own.
        {"a terminal growing a line a frame",
         {textFrame("1", a, "$ make\nstep 1", 0x0), textFrame("2", a, "$ make\nstep 1\nstep 2", 0x1),
          textFrame("3", a, "$ make\nstep 1\nstep 2\nstep 3", 0x3),
          textFrame("4", a, "$ make\nstep 1\nstep 2\nstep 3\nstep 4", 0x7),
          textFrame("5", a, "$ make\nstep 1\nstep 2\nstep 3\nstep 4\nstep 5", 0xF)},
         {"1", "2", "3", "4", "5"}},
        {"a full terminal scrolling by one numbered line",
         {textFrame("1", a, "entry 1\nentry 2\nentry 3", 0x0), textFrame("2", a, "entry 2\nentry 3\nentry 4", 0x1)},
         {"1", "2"}},
        {"a clock turning minute after minute",
         {textFrame("1", a, "inbox\n10:41", 0x0), textFrame("2", a, "inbox\n10:42", 0x1),
          textFrame("3", a, "inbox\n10:43", 0x3), textFrame("4", a, "inbox\n10:44", 0x7)},
         {"1"}},
        {"the first of a group stays, order kept",
         {textFrame("1", a, "p", 0), textFrame("2", b, "q 1", ~0ULL), textFrame("3", a, "P", ~0ULL),
          textFrame("4", b, "q 2", ~0ULL >> 1)},
         {"1", "2"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tags(dedupeSearchMatches(c.input)), c.kept) << c.name;
}

TEST(TimelineSearchResultID, KindSeparatesEqualUuids) {
    MemoryFrame frame;
    frame.id = QUuid::createUuid();
    PersistedAudioChunk chunk;
    chunk.id = frame.id;
    const auto frameResult = TimelineSearchResult::frame(frame);
    const auto audioResult = TimelineSearchResult::audio(chunk);
    EXPECT_NE(frameResult.id(), audioResult.id());
    EXPECT_EQ(QSet<TimelineSearchResultID>({frameResult.id(), audioResult.id()}).size(), 2);

    MemoryFrame copy = frame;
    copy.text = QStringLiteral("changed");
    EXPECT_EQ(TimelineSearchResult::frame(copy).id(), frameResult.id());
    EXPECT_EQ(frameResult.id(), frameResult.id());
    ASSERT_NE(audioResult.audio(), nullptr);
    EXPECT_EQ(audioResult.frame(), nullptr);
}

} // namespace
