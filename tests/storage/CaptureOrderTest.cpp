#include "storage/CaptureOrder.h"

#include "storage/SQLiteDatabase.h"
#include "tests/support/TemporaryFolder.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace pastframe {
namespace {

TEST(CaptureOrderTest, KeysSortLikeTheTimesTheyStandFor) {
    const double times[] = {-std::numeric_limits<double>::infinity(),
                            -1e12,
                            -1.5,
                            -1e-300,
                            -0.0,
                            0.0,
                            1e-300,
                            1.0,
                            1'780'000'000.0,
                            std::nextafter(1'780'000'000.0, 2e9),
                            1'780'000'002.0,
                            4e9,
                            std::numeric_limits<double>::infinity()};
    for (size_t i = 0; i + 1 < std::size(times); ++i) {
        SCOPED_TRACE(i);
        if (times[i] == times[i + 1])
            EXPECT_EQ(CaptureOrder::key(times[i]), CaptureOrder::key(times[i + 1]));
        else
            EXPECT_LT(CaptureOrder::key(times[i]), CaptureOrder::key(times[i + 1]));
    }
}

TEST(CaptureOrderTest, RowsOfTheSameTimeTakeTheNextFreeNumbers) {
    testing::TemporaryFolder folder;
    SQLiteDatabase database(folder.filePath(QStringLiteral("order.db")), QByteArray(32, '\x11'));
    database.execute(QStringLiteral("CREATE TABLE t (x);"));
    const double time = 1'780'000'000.0;
    const int64_t first = CaptureOrder::key(time);
    QList<int64_t> taken;
    for (int i = 0; i < 3; ++i) {
        CaptureOrder::RowIDs rowIDs(QStringLiteral("t"));
        taken.append(rowIDs.take(database, time));
        database.execute(QStringLiteral("INSERT INTO t(rowid, x) VALUES (%1, 0);").arg(taken.last()));
    }
    EXPECT_EQ(taken, (QList<int64_t>{first, first + 1, first + 2}));
    // A gap left by a removed row is found again; a later time still sorts after all of them.
    database.execute(QStringLiteral("DELETE FROM t WHERE rowid = %1;").arg(first + 1));
    EXPECT_EQ(CaptureOrder::freeRowID(database, QStringLiteral("t"), time), first + 1);
    EXPECT_GT(CaptureOrder::RowIDs(QStringLiteral("t")).take(database, time + 1), first + 2);
}

} // namespace
} // namespace pastframe
