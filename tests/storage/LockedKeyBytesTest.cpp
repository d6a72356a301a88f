// The storage keys are held on a locked page of their own while the store is open, and the page
// goes (overwritten) when it closes. Locked memory shows in the process's VmLck figure.
#include "storage/LockedKeyBytes.h"
#include "storage/SQLiteFrameStore.h"
#include "tests/storage/FixedKeyStoreFolder.h"
#include "tests/storage/FrameStoreContract.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <unistd.h>

namespace pastframe::testing {
namespace {

// Kilobytes of this process's memory locked against swapping.
qint64 lockedKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("VmLck:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// AddressSanitizer answers mlock with success and locks nothing, so the figure cannot show it.
bool lockingShows() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return LockedKeyBytes(QByteArray(32, 'k')).isLockedInMemory();
#endif
}

const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

TEST(LockedKeyBytesTest, TheKeyIsLockedInMemoryWhileHeldAndOnlyASoleCopyIsWiped) {
    QByteArray sole(kKey.constData(), kKey.size());
    LockedKeyBytes::wipeIfSoleHolder(sole);
    EXPECT_TRUE(sole.isEmpty());
    QByteArray shared = kKey;
    LockedKeyBytes::wipeIfSoleHolder(shared);
    EXPECT_EQ(shared, kKey) << "another holder still needs it";

    const qint64 before = lockedKilobytes();
    ASSERT_GE(before, 0);
    {
        const LockedKeyBytes held(kKey);
        EXPECT_EQ(held.view(), kKey);
        EXPECT_NE(held.view().constData(), kKey.constData()) << "a copy of its own";
        if (!lockingShows())
            GTEST_SKIP() << "locked memory does not show here (no locked memory allowed, or AddressSanitizer)";
        EXPECT_GT(lockedKilobytes(), before);
        QByteArray view = held.view();
        LockedKeyBytes::wipeIfSoleHolder(view);
        EXPECT_EQ(held.view(), kKey) << "a view is not the holder's to wipe";
    }
    EXPECT_EQ(lockedKilobytes(), before);
}

class StoreKeyMemoryTest : public ::testing::Test, protected FrameStoreRecords, protected FixedKeyStoreFolder {};

TEST_F(StoreKeyMemoryTest, AnOpenStoreHoldsItsSealingKeyLockedAndLetsItGoWhenItCloses) {
    if (!lockingShows())
        GTEST_SKIP() << "locked memory does not show here (no locked memory allowed, or AddressSanitizer)";
    const qint64 before = lockedKilobytes();
    auto store = openStore();
    // SQLCipher locks the pages of its own key material; the sealing key is held from the opening on.
    const qint64 open = lockedKilobytes();
    EXPECT_GE(open - before, 2 * ::sysconf(_SC_PAGESIZE) / 1024) << "the database's and the sealing key, locked";
    store->persistFrame(frame(1, QStringLiteral("sealed")));
    EXPECT_EQ(lockedKilobytes(), open) << "the thumbnails are sealed with the key held since the opening";
    store->shutdown();
    EXPECT_EQ(lockedKilobytes(), before);
    EXPECT_EQ(m_keys->loadOrCreateDatabaseKey().size(), 32) << "the key store's own key is untouched";
    auto reopened = openStore();
    EXPECT_EQ(reopened->recentFrames(10).size(), 1);
}

} // namespace
} // namespace pastframe::testing
