// A running store keeps the keys it holds in the keyring: an item removed or overwritten while it
// runs is written back from the key held, so that the next start opens the whole history.
#include "storage/EncryptionError.h"
#include "storage/EncryptionKeyStore.h"
#include "storage/NewKeyringRequest.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteFrameStore.h"
#include "tests/storage/FakeSecretItemStore.h"
#include "tests/storage/FrameStoreContract.h"
#include "tests/support/ManualElapsedClock.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WorkerHold.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace pastframe::testing {
namespace {

using News = StoreOpening::KeyItemNews;

class HeldKeyItemsTest : public ::testing::Test, public FrameStoreRecords {
public:
    TemporaryFolder folder;
    std::shared_ptr<FakeSecretItemStore> items = std::make_shared<FakeSecretItemStore>();
    std::shared_ptr<EncryptionKeyStore> keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("test"));
    std::shared_ptr<KeyringChanges> changes = std::make_shared<KeyringChanges>();
    QString root = folder.filePath(QStringLiteral("Memory"));

    // Looks at the keyring after every write, so that a test need not wait out the interval.
    std::unique_ptr<SQLiteFrameStore> open(const std::function<void(SQLiteFrameStoreOptions&)>& adjust = {}) {
        SQLiteFrameStoreOptions options;
        options.rootPath = root;
        options.ffmpegPath = folder.filePath(QStringLiteral("no-ffmpeg-here"));
        options.keyItemsInterval = std::chrono::milliseconds(0);
        options.keyringChanges = changes;
        if (adjust)
            adjust(options);
        StoreOpening::Listeners listeners;
        listeners.keyItem = [this](News news) {
            std::lock_guard lock(m_newsMutex);
            m_news.append(news);
            m_newsCame.notify_all();
        };
        listeners.lastRunKey = [this](StoreOpening::LastRunKeyNews news) {
            std::lock_guard lock(m_newsMutex);
            m_lastRunKeyNews.push_back(news);
        };
        options.opening = std::make_shared<StoreOpening>(std::move(listeners));
        return std::make_unique<SQLiteFrameStore>(keys, options);
    }
    QList<News> news() {
        std::lock_guard lock(m_newsMutex);
        return m_news;
    }
    // The news told so far once there are `count` of them (told on the store's worker, after a look
    // that a change of the keyring queued there), or what there is after a generous bound.
    QList<News> newsOnceThereAre(qsizetype count) {
        std::unique_lock lock(m_newsMutex);
        m_newsCame.wait_for(lock, std::chrono::seconds(30), [&] { return m_news.size() >= count; });
        return m_news;
    }
    void clearNews() {
        std::lock_guard lock(m_newsMutex);
        m_news.clear();
        m_lastRunKeyNews.clear();
    }
    // What the openings said of the key the last run held in no keyring. (A vector: Qt's comparison
    // of two empty lists of plain values hands memcmp a null pointer, which the sanitizer reports.)
    std::vector<StoreOpening::LastRunKeyNews> lastRunKeyNews() {
        std::lock_guard lock(m_newsMutex);
        return m_lastRunKeyNews;
    }
    // Waits for the looks that writes and changes of the keyring queued.
    static void afterTheLook(SQLiteFrameStore& store) { store.finishKeyringLooks(); }

    std::optional<QByteArray> itemKey(const QString& account) {
        const std::optional<FakeSecretItemStore::Item> item = items->item(QStringLiteral("test"), account);
        return item ? item->data : std::nullopt;
    }
    bool opensWith(const QByteArray& key) {
        try {
            SQLiteDatabase(root + QStringLiteral("/index.db"), key)
                .prepare(QStringLiteral("SELECT COUNT(*) FROM frames;"))
                .step();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    QStringList setAside() const {
        return QDir(folder.path()).entryList({QStringLiteral("Memory.discarded-*")}, QDir::Dirs);
    }

private:
    std::mutex m_newsMutex;
    std::condition_variable m_newsCame;
    QList<News> m_news;
    std::vector<StoreOpening::LastRunKeyNews> m_lastRunKeyNews;
};

TEST_F(HeldKeyItemsTest, AKeyItemLostWhileTheStoreRunsIsWrittenBackAndTheNextStartOpensEveryFrame) {
    enum class Loss { removed, otherKey };
    enum class When { whileRecording, whileQuitting };
    struct Case {
        const char* name;
        bool databaseKey;
        Loss loss;
        When when;
    };
    const Case cases[] = {
        {"database key removed while recording", true, Loss::removed, When::whileRecording},
        {"database key removed while quitting", true, Loss::removed, When::whileQuitting},
        {"database key overwritten while recording", true, Loss::otherKey, When::whileRecording},
        {"sealing key removed while recording", false, Loss::removed, When::whileRecording},
        {"sealing key removed while quitting", false, Loss::removed, When::whileQuitting},
        {"sealing key overwritten while quitting", false, Loss::otherKey, When::whileQuitting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder other;
        root = other.filePath(QStringLiteral("Memory"));
        items = std::make_shared<FakeSecretItemStore>();
        keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("test"));
        clearNews();
        const QString account = c.databaseKey ? keys->databaseAccount() : keys->account();
        QList<QUuid> ids;
        {
            auto store = open();
            for (int i = 0; i < 3; ++i)
                ids << store->persistFrame(frame(i)).id;
            afterTheLook(*store);
            const std::optional<QByteArray> held = itemKey(account);
            ASSERT_TRUE(held);
            ASSERT_TRUE(news().isEmpty()) << "nothing to tell while the items are whole";
            if (c.loss == Loss::removed)
                items->remove(QStringLiteral("test"), account);
            else
                items->put(QStringLiteral("test"), account, {QStringLiteral("SOMEONE-ELSE"), QByteArray(32, '\x11')});
            if (c.when == When::whileRecording) {
                ids << store->persistFrame(frame(3)).id;
                afterTheLook(*store);
                EXPECT_TRUE(itemKey(account) == held) << "written back while the store runs";
                EXPECT_EQ(news(), QList<News>{News::writtenBack});
            }
        }
        EXPECT_EQ(news(), QList<News>{News::writtenBack}) << "told once";

        keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("test"));
        auto reopened = open();
        EXPECT_TRUE(QDir(other.path()).entryList({QStringLiteral("Memory.discarded-*")}, QDir::Dirs).isEmpty())
            << "nothing set aside";
        EXPECT_EQ(reopened->recentFrames(100).size(), ids.size());
        for (const QUuid& id : ids)
            EXPECT_TRUE(reopened->thumbnailJPEG(id)) << "every picture opens with the key in the keyring";
    }
}

TEST_F(HeldKeyItemsTest, AKeyringThatRefusesTheWriteIsToldOnceAndAskedAgainUntilItTakesTheKey) {
    auto store = open();
    store->persistFrame(frame(0));
    afterTheLook(*store);
    const std::optional<QByteArray> held = itemKey(keys->databaseAccount());
    items->remove(QStringLiteral("test"), keys->databaseAccount());

    // Locked: nothing can be known, and nothing is written or told.
    items->lookupFailure = SecretStatus::interactionNotAllowed;
    const int addsBefore = items->adds;
    store->persistFrame(frame(1));
    afterTheLook(*store);
    EXPECT_EQ(items->adds, addsBefore);
    EXPECT_TRUE(news().isEmpty());

    // Found missing, and the write refused: told once however often it is tried.
    items->lookupFailure.reset();
    items->addFailure = SecretStatus::interactionNotAllowed;
    for (int i = 2; i < 5; ++i) {
        store->persistFrame(frame(i));
        afterTheLook(*store);
    }
    EXPECT_EQ(items->adds, addsBefore + 3) << "tried at every look";
    EXPECT_FALSE(itemKey(keys->databaseAccount()));
    EXPECT_EQ(news(), QList<News>{News::notWrittenBack});

    items->addFailure.reset();
    store->persistFrame(frame(5));
    afterTheLook(*store);
    EXPECT_TRUE(itemKey(keys->databaseAccount()) == held);
    EXPECT_EQ(news(), (QList<News>{News::notWrittenBack, News::writtenBack}));
    store->persistFrame(frame(6));
    afterTheLook(*store);
    EXPECT_EQ(news().size(), 2) << "nothing more once the item is whole";
}

// Delete All Data gives the history new keys: the key written back is the new one, never the key of
// the history deleted, and nothing is written over the keys while the new ones are under way.
TEST_F(HeldKeyItemsTest, AfterDeleteAllDataTheNewKeyIsTheOneWrittenBack) {
    {
        auto store = open();
        store->persistFrame(frame(0));
        const std::optional<QByteArray> old = itemKey(keys->databaseAccount());
        store->deleteAllData();
        store->persistFrame(frame(1));
        const std::optional<QByteArray> renewed = itemKey(keys->databaseAccount());
        ASSERT_TRUE(renewed);
        ASSERT_FALSE(renewed == old);
        items->remove(QStringLiteral("test"), keys->databaseAccount());
        store->persistFrame(frame(2));
        afterTheLook(*store);
        EXPECT_TRUE(itemKey(keys->databaseAccount()) == renewed) << "the new key, not the deleted history's";
    }
    EXPECT_TRUE(opensWith(*itemKey(keys->databaseAccount())));

    int failedPromotions = 0;
    SQLiteFrameStoreOptions failing;
    failing.rootPath = root;
    failing.ffmpegPath = folder.filePath(QStringLiteral("no-ffmpeg-here"));
    failing.keyItemsInterval = std::chrono::milliseconds(0);
    failing.beforeKeyReplacementStep = [&](KeyReplacementStep step) {
        if (step == KeyReplacementStep::promoteKeyToCome && failedPromotions++ == 0)
            throw std::runtime_error("the keyring went away for a moment");
    };
    const std::optional<QByteArray> before = itemKey(keys->databaseAccount());
    {
        SQLiteFrameStore deleting(keys, failing);
        deleting.deleteAllData();
        // The database account still holds the key before, the file opens with the key to come.
        ASSERT_TRUE(itemKey(keys->databaseAccount()) == before);
        ASSERT_TRUE(itemKey(keys->pendingDatabaseAccount()));
    }
    EXPECT_TRUE(itemKey(keys->databaseAccount()) == before) << "the close wrote nothing over the keys under way";
    auto store = open();
    EXPECT_EQ(store->recentFrames(10).size(), 0);
    store->persistFrame(frame(3));
    store.reset();
    EXPECT_TRUE(opensWith(*itemKey(keys->databaseAccount())));
    EXPECT_TRUE(setAside().isEmpty());
}

// The whole keyring that holds the keys deleted while the store runs (what deleting the login keyring
// in a keyring manager does): the store hears of it from the keyring at once, without a write, tells
// that the key is held by it alone, notes so beside the history and asks for a new keyring. Turned
// down, it says so and asks again only after a while; the keyring made then takes the keys back, and
// the next start opens the whole history.
TEST_F(HeldKeyItemsTest, AKeyringDeletedUnderTheStoreIsToldAtOnceAndTheKeysGoIntoTheNewOneTheUserMakes) {
    ManualElapsedClock clock;
    constexpr auto kAskAgainAfter = std::chrono::minutes(10);
    auto request = std::make_shared<NewKeyringRequest>(items, changes, kAskAgainAfter, clock);
    keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("test"), EncryptionKeyStore::kDefaultAccount,
                                                request);
    std::atomic<bool> userMakesOne = false;
    items->answerNewCollection = [&](std::stop_token) {
        return userMakesOne ? SecretStatus::success : SecretStatus::userCanceled;
    };
    const QString note = root + QStringLiteral("/.key-in-no-keyring");
    QList<QUuid> ids;
    {
        auto store = open();
        for (int i = 0; i < 3; ++i)
            ids << store->persistFrame(frame(i)).id;
        afterTheLook(*store);
        const std::optional<QByteArray> held = itemKey(keys->databaseAccount());
        ASSERT_TRUE(held);

        items->deleteCollection();
        changes->tell();
        EXPECT_EQ(newsOnceThereAre(2), (QList<News>{News::noKeyring, News::keyringRefused}))
            << "told without a write, then told of the refusal that the keyring's answer brought";
        EXPECT_EQ(items->newCollectionRequests, 1);
        EXPECT_TRUE(QFileInfo::exists(note)) << "the next start must know how the key would be lost";

        // Looked at again and again within the while: not asked, not told again.
        for (int i = 3; i < 6; ++i)
            ids << store->persistFrame(frame(i)).id;
        afterTheLook(*store);
        EXPECT_EQ(items->newCollectionRequests, 1);
        EXPECT_EQ(news().size(), 2);

        userMakesOne = true;
        clock.advance(kAskAgainAfter);
        ids << store->persistFrame(frame(6)).id;
        EXPECT_EQ(newsOnceThereAre(4),
                  (QList<News>{News::noKeyring, News::keyringRefused, News::noKeyring, News::writtenBack}))
            << "asked again once the while is over, and the answer's keyring takes the keys";
        EXPECT_EQ(items->newCollectionRequests, 2);
        afterTheLook(*store);
        EXPECT_TRUE(itemKey(keys->databaseAccount()) == held) << "the held key, in the new keyring";
        EXPECT_FALSE(QFileInfo::exists(note));
    }
    keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("test"));
    auto reopened = open();
    EXPECT_TRUE(setAside().isEmpty());
    EXPECT_TRUE(lastRunKeyNews().empty()) << "the last run ended with its keys in a keyring";
    EXPECT_EQ(reopened->recentFrames(100).size(), ids.size());
    for (const QUuid& id : ids)
        EXPECT_TRUE(reopened->thumbnailJPEG(id));
}

// A store that closes while its keyring is gone loses the key with it. Every opening after says so
// at once, before anything else: one that finds no keyring to read the key from (none yet, or one
// still locked) fails, and one over a new keyring sets the history aside, saying how its key was
// lost. A note whose key came back (a restored keyring) is told as the key back and dropped; a key
// lost some other way (an item removed, the keyring deleted while no store ran) is told as before.
TEST_F(HeldKeyItemsTest, TheStartAfterAKeyLostWithItsKeyringSaysSo) {
    // How the key went, while the store ran or after it closed.
    enum class Lost { withItsKeyring, itemRemoved, keyringDeletedAfterTheEnd };
    // What the next start finds.
    enum class Then { noKeyringYet, lockedKeyring, keyringWithoutTheKey, keyringRestored };
    using LastRun = StoreOpening::LastRunKeyNews;
    struct Case {
        const char* name;
        Lost lost;
        Then then;
        std::optional<SetAsideHistory::Reason> setAside;
        // What the openings told, the one that fails first included.
        std::vector<LastRun> told;
    };
    const Case cases[] = {
        {"no keyring yet, then a new one",
         Lost::withItsKeyring,
         Then::noKeyringYet,
         SetAsideHistory::Reason::keyNotInKeyring,
         {LastRun::lost, LastRun::lostAndSetAside}},
        {"a new keyring, locked at first",
         Lost::withItsKeyring,
         Then::lockedKeyring,
         SetAsideHistory::Reason::keyNotInKeyring,
         {LastRun::lost, LastRun::lostAndSetAside}},
        {"a new keyring",
         Lost::withItsKeyring,
         Then::keyringWithoutTheKey,
         SetAsideHistory::Reason::keyNotInKeyring,
         {LastRun::lostAndSetAside}},
        {"the old keyring restored", Lost::withItsKeyring, Then::keyringRestored, std::nullopt, {LastRun::back}},
        {"an item removed", Lost::itemRemoved, Then::keyringWithoutTheKey, SetAsideHistory::Reason::keyRejected, {}},
        {"the keyring deleted after the end",
         Lost::keyringDeletedAfterTheEnd,
         Then::noKeyringYet,
         SetAsideHistory::Reason::keyRejected,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder other;
        root = other.filePath(QStringLiteral("Memory"));
        items = std::make_shared<FakeSecretItemStore>();
        items->answerNewCollection = [](std::stop_token) { return SecretStatus::userCanceled; };
        auto request = std::make_shared<NewKeyringRequest>(items, nullptr, std::chrono::minutes(10));
        keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("test"), EncryptionKeyStore::kDefaultAccount,
                                                    request);
        const QString note = root + QStringLiteral("/.key-in-no-keyring");
        std::shared_ptr<FakeSecretItemStore> backup;
        {
            auto store = open();
            store->persistFrame(frame(0));
            afterTheLook(*store);
            backup = items->copy();
            if (c.lost == Lost::itemRemoved) {
                items->remove(QStringLiteral("test"), keys->databaseAccount());
                items->addFailure = SecretStatus::interactionNotAllowed;
            } else if (c.lost == Lost::withItsKeyring) {
                items->deleteCollection();
            }
        }
        EXPECT_EQ(QFileInfo::exists(note), c.lost == Lost::withItsKeyring) << "the close's look noted it";
        clearNews();
        items->addFailure.reset();
        switch (c.then) {
        case Then::noKeyringYet:
            items->deleteCollection();
            break;
        case Then::lockedKeyring:
        case Then::keyringWithoutTheKey:
            items->hasCollection = true;
            items->remove(QStringLiteral("test"), keys->databaseAccount());
            if (c.then == Then::lockedKeyring)
                items->lookupFailure = SecretStatus::interactionNotAllowed;
            break;
        case Then::keyringRestored:
            items = backup;
            break;
        }
        keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("test"));
        if (c.then == Then::noKeyringYet || c.then == Then::lockedKeyring) {
            EXPECT_THROW(open(), EncryptionError);
            const std::vector<LastRun> first(c.told.begin(), c.told.begin() + std::min<size_t>(c.told.size(), 1));
            EXPECT_EQ(lastRunKeyNews(), first) << "said at once, before a keyring gives a key";
            EXPECT_EQ(QFileInfo::exists(note), c.lost == Lost::withItsKeyring) << "kept for the opening to come";
            EXPECT_TRUE(setAside().isEmpty());
            items->lookupFailure.reset();
            items->hasCollection = true;
        }
        auto reopened = open();
        const std::optional<SetAsideHistory> setAside = reopened->takeHistorySetAsideAtOpening();
        ASSERT_EQ(setAside.has_value(), c.setAside.has_value());
        if (setAside)
            EXPECT_EQ(setAside->reason, *c.setAside);
        else
            EXPECT_EQ(reopened->recentFrames(10).size(), 1);
        EXPECT_EQ(lastRunKeyNews(), c.told);
        EXPECT_FALSE(QFileInfo::exists(note)) << "nothing left to say at the start after";
        EXPECT_TRUE(news().isEmpty()) << "nothing of it is a key held by this run";
    }
}

// The last run ended with the key in no keyring after the user had confirmed Delete All Data: the
// start that finishes the deletion says that nothing is lost with that key, never that the history
// opens with everything recorded, nor that it opens only if the deleted keyring comes back.
TEST_F(HeldKeyItemsTest, AStartThatFinishesDeleteAllDataSaysNothingIsLostWithTheKey) {
    using LastRun = StoreOpening::LastRunKeyNews;
    for (const bool keyringRestored : {true, false}) {
        SCOPED_TRACE(keyringRestored ? "the keyring restored" : "no keyring at first");
        TemporaryFolder other;
        root = other.filePath(QStringLiteral("Memory"));
        items = std::make_shared<FakeSecretItemStore>();
        keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("test"));
        std::shared_ptr<FakeSecretItemStore> backup;
        {
            auto store = open();
            store->persistFrame(frame(0));
            afterTheLook(*store);
            backup = items->copy();
            items->deleteCollection();
        }
        ASSERT_TRUE(QFileInfo::exists(root + QStringLiteral("/.key-in-no-keyring")));
        // What a Delete All Data cut short by the end of the run leaves.
        QFile marker(root + QStringLiteral("/.deleting-all-data"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.close();
        clearNews();
        std::vector<LastRun> told;
        if (keyringRestored) {
            items = backup;
        } else {
            keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("test"));
            EXPECT_THROW(open(), EncryptionError);
            told.push_back(LastRun::deletedAnyway);
            EXPECT_EQ(lastRunKeyNews(), told);
            items->hasCollection = true;
        }
        keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("test"));
        auto reopened = open();
        EXPECT_TRUE(reopened->takeDeletionFinishedAtOpening());
        EXPECT_TRUE(reopened->recentFrames(10).isEmpty());
        told.push_back(LastRun::deletedAnyway);
        EXPECT_EQ(lastRunKeyNews(), told);
    }
}

// The note beside a store still open elsewhere is its holder's, which holds the key still: an opening
// that finds no keyring then says nothing of a last run. Once the holder has ended with the key in no
// keyring, the next opening says that the key was lost.
TEST_F(HeldKeyItemsTest, ANoteOfAStoreStillOpenElsewhereIsNoWordOfALastRun) {
    {
        auto holder = open();
        holder->persistFrame(frame(0));
        items->deleteCollection();
        changes->tell();
        ASSERT_EQ(newsOnceThereAre(1), QList<News>{News::noKeyring});
        ASSERT_TRUE(QFileInfo::exists(root + QStringLiteral("/.key-in-no-keyring")));
        EXPECT_THROW(open(), EncryptionError);
        EXPECT_TRUE(lastRunKeyNews().empty());
    }
    EXPECT_THROW(open(), EncryptionError);
    EXPECT_EQ(lastRunKeyNews(), std::vector<StoreOpening::LastRunKeyNews>{StoreOpening::LastRunKeyNews::lost});
}

// A keyring that stops answering (its daemon stopped) costs the recording no frame: a look at the
// keys' items that waits for it holds up no write, neither a frame's nor an audio chunk's, whether a
// write or a change of the keyring queued it. Once the keyring answers, the look does what it came
// for. Delete All Data meanwhile changes no item before the look has ended, so that the look never
// writes the deleted history's keys over the new ones.
TEST_F(HeldKeyItemsTest, AKeyringThatDoesNotAnswerHoldsUpNoWrite) {
    // The deletion lets the look go once it has deleted the rows, before it turns to the keys.
    WorkerHold lookDuringDeletion;
    auto store =
        open([&](SQLiteFrameStoreOptions& o) { o.beforeGivingSpaceBack = [&] { lookDuringDeletion.release(); }; });
    store->persistFrame(frame(0));
    afterTheLook(*store);
    const std::optional<QByteArray> held = itemKey(keys->databaseAccount());
    ASSERT_TRUE(held);
    items->remove(QStringLiteral("test"), keys->databaseAccount());
    // Only the first lookup after it waits: the look's, not the deletion's own.
    const auto silentOnce = [this](WorkerHold& keyring) {
        auto first = std::make_shared<std::atomic<bool>>(true);
        items->beforeLookup = [first, &keyring] {
            if (first->exchange(false))
                keyring.arrive();
        };
    };
    {
        WorkerHold keyring;
        silentOnce(keyring);
        store->persistFrame(frame(1));
        ASSERT_TRUE(keyring.waitForArrivals(1)) << "the write queued no look";
        auto writes = std::async(std::launch::async, [&] {
            for (int i = 2; i < 4; ++i)
                store->persistFrame(frame(i));
            changes->tell();
            store->persistAudioChunk(chunk(4, QStringLiteral("said while the keyring is silent")));
            store->persistFrame(frame(5));
            return store->recentFrames(100).size();
        });
        const bool wrote = writes.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        EXPECT_TRUE(news().isEmpty()) << "nothing is known while the keyring is silent";
        keyring.release();
        ASSERT_TRUE(wrote) << "a write waited for the keyring";
        EXPECT_EQ(writes.get(), 5);
        afterTheLook(*store);
        items->beforeLookup = {};
    }
    EXPECT_TRUE(itemKey(keys->databaseAccount()) == held) << "written back once the keyring answers";
    EXPECT_EQ(news(), QList<News>{News::writtenBack});

    const std::optional<QByteArray> oldSealing = itemKey(keys->account());
    silentOnce(lookDuringDeletion);
    changes->tell();
    ASSERT_TRUE(lookDuringDeletion.waitForArrivals(1)) << "the change queued no look";
    store->deleteAllData();
    store->finishKeyringLooks();
    items->beforeLookup = {};
    store->persistFrame(frame(6));
    const std::optional<QByteArray> sealing = itemKey(keys->account());
    ASSERT_TRUE(sealing);
    EXPECT_FALSE(sealing == oldSealing) << "the deleted history's sealing key was written back";
    EXPECT_FALSE(itemKey(keys->databaseAccount()) == held) << "the deleted history's key was written back";
    store.reset();
    EXPECT_TRUE(opensWith(*itemKey(keys->databaseAccount())));
}

// A keyring that does not answer holds a close up once, for no longer than the close's wait: a look
// under way as the close comes is given up when that wait is over, and the close asks the keyring
// nothing more; a keyring that went silent after the last look is asked once more, within that wait.
// Each look's own wait is beyond any test here, so only the close's deadline ends the waiting.
TEST_F(HeldKeyItemsTest, AKeyringThatDoesNotAnswerHoldsACloseUpOnceAndNoLongerThanItsWait) {
    enum class Silent { duringALookUnderWay, sinceTheLastLook };
    for (const Silent silent : {Silent::duringALookUnderWay, Silent::sinceTheLastLook}) {
        SCOPED_TRACE(silent == Silent::duringALookUnderWay ? "a look under way" : "silent since the last look");
        const HeldKeyItems::KeyringWaits waits{.look = std::chrono::minutes(10),
                                               .close = std::chrono::milliseconds(200)};
        auto store = open([&](SQLiteFrameStoreOptions& o) { o.keyringWaits = waits; });
        store->persistFrame(frame(0));
        afterTheLook(*store);
        ASSERT_TRUE(itemKey(keys->databaseAccount()));
        items->setSilent(true);
        const int unansweredBefore = items->unansweredCalls();
        if (silent == Silent::duringALookUnderWay) {
            store->persistFrame(frame(1));
            ASSERT_TRUE(items->waitForUnansweredCalls(unansweredBefore + 1)) << "the write queued no look";
        }
        const int callsBefore = items->lookups + items->adds + items->replaces;

        auto closed = std::async(std::launch::async, [&] { store->shutdown(); });
        const bool closedInTime = closed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        items->setSilent(false);
        closed.wait();
        ASSERT_TRUE(closedInTime) << "the close waited for the keyring beyond its own wait";
        const int callsByTheClose = items->lookups + items->adds + items->replaces - callsBefore;
        EXPECT_EQ(callsByTheClose, silent == Silent::duringALookUnderWay ? 0 : 1)
            << "the close asked a keyring that had just not answered again";
        EXPECT_GE(store->keyringWaitAtShutdown(), waits.close) << "the wait for the keyring is not told apart";
        store.reset();
        items = std::make_shared<FakeSecretItemStore>();
        keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("test"));
        QDir(root).removeRecursively();
    }
}

// The keyring that held the keys is deleted while the store runs, then the user deletes all data:
// the key held opened the history deleted, and the store says so. Nothing is written back of it, and
// nothing is stored until a keyring takes the new keys. Quit so, the marker and the note make the
// next start finish the deletion and say that nothing is lost with the key. A keyring that takes the
// new keys while the store runs ends all that was told of the old ones, and one deleted after that
// is told afresh: it takes with it what was recorded since.
TEST_F(HeldKeyItemsTest, DeleteAllDataTakesTheKeyHeldInNoKeyringWithTheHistory) {
    using LastRun = StoreOpening::LastRunKeyNews;
    for (const bool keyringWhileRunning : {true, false}) {
        SCOPED_TRACE(keyringWhileRunning ? "a keyring made while the store runs" : "no keyring until the next start");
        TemporaryFolder other;
        root = other.filePath(QStringLiteral("Memory"));
        items = std::make_shared<FakeSecretItemStore>();
        keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("test"));
        clearNews();
        const QString note = root + QStringLiteral("/.key-in-no-keyring");
        const QString marker = root + QStringLiteral("/.deleting-all-data");
        {
            auto store = open();
            store->persistFrame(frame(0));
            afterTheLook(*store);
            items->deleteCollection();
            changes->tell();
            ASSERT_EQ(newsOnceThereAre(1), QList<News>{News::noKeyring});

            store->confirmDeleteAllData();
            store->deleteAllData();
            EXPECT_EQ(news(), (QList<News>{News::noKeyring, News::deletedWithHistory}));
            EXPECT_TRUE(QFileInfo::exists(marker));
            EXPECT_TRUE(QFileInfo::exists(note));
            EXPECT_THROW(store->persistFrame(frame(1)), EncryptionError) << "stored before the new keys";
            changes->tell();
            afterTheLook(*store);
            EXPECT_EQ(news().size(), 2) << "nothing more is said of the deleted history's keys";
            if (keyringWhileRunning) {
                items->hasCollection = true;
                store->finishDeletingAllData();
                EXPECT_EQ(news(), (QList<News>{News::noKeyring, News::deletedWithHistory, News::keysReplaced}));
                EXPECT_FALSE(QFileInfo::exists(marker));
                EXPECT_FALSE(QFileInfo::exists(note)) << "the next start has nothing to say of a key";
                store->persistFrame(frame(2));
                afterTheLook(*store);
                EXPECT_EQ(news().size(), 3) << "the new keys are whole in the new keyring";

                items->deleteCollection();
                changes->tell();
                EXPECT_EQ(newsOnceThereAre(4).value(3), News::noKeyring);
                EXPECT_TRUE(QFileInfo::exists(note));
                items->hasCollection = true;
                changes->tell();
                EXPECT_EQ(newsOnceThereAre(5).value(4), News::writtenBack);
            }
        }
        EXPECT_EQ(QFileInfo::exists(note), !keyringWhileRunning);
        EXPECT_EQ(news().last(), keyringWhileRunning ? News::writtenBack : News::deletedWithHistory)
            << "the close's look wrote nothing back of the deleted history's keys";
        items->hasCollection = true;
        keys = std::make_shared<EncryptionKeyStore>(items, QStringLiteral("test"));
        auto reopened = open();
        EXPECT_EQ(reopened->takeDeletionFinishedAtOpening(), !keyringWhileRunning);
        EXPECT_EQ(lastRunKeyNews(), keyringWhileRunning ? std::vector<LastRun>{} : std::vector{LastRun::deletedAnyway});
        EXPECT_FALSE(reopened->takeHistorySetAsideAtOpening());
        EXPECT_EQ(reopened->recentFrames(10).size(), keyringWhileRunning ? 1 : 0);
    }
}

// The keyring deleted at a start of the program, before it stored a picture: the key of the pictures
// stored before is held as well as the database's, and both go into the new keyring.
TEST_F(HeldKeyItemsTest, BothKeysAreHeldFromTheStartBeforeAnyPictureOfTheRunIsStored) {
    QList<QUuid> ids;
    {
        auto store = open();
        for (int i = 0; i < 2; ++i)
            ids << store->persistFrame(frame(i)).id;
    }
    const std::optional<QByteArray> sealing = itemKey(keys->account());
    ASSERT_TRUE(sealing);
    {
        auto store = open();
        items->deleteCollection();
        changes->tell();
        ASSERT_EQ(newsOnceThereAre(1), QList<News>{News::noKeyring});
        items->hasCollection = true;
        changes->tell();
        ASSERT_EQ(newsOnceThereAre(2).value(1), News::writtenBack);
    }
    EXPECT_TRUE(itemKey(keys->account()) == sealing) << "the pictures' key, not a new one";
    auto reopened = open();
    for (const QUuid& id : ids)
        EXPECT_TRUE(reopened->thumbnailJPEG(id)) << "a picture stored in the run before opens";
}

} // namespace
} // namespace pastframe::testing
