#include "storage/HeldKeyItems.h"

#include "engine/base/AppLogger.h"
#include "engine/base/Error.h"
#include "storage/PrivateFiles.h"
#include "storage/StopDeadline.h"

#include <QDateTime>

namespace pastframe {

using Check = EncryptionKeyStoring::HeldKeyCheck;
using News = StoreOpening::KeyItemNews;

HeldKeyItems::HeldKeyItems(EncryptionKeyStoring& keys, std::chrono::milliseconds interval, KeyringWaits waits,
                           std::shared_ptr<StoreOpening> opening, QString notePath)
    : m_keys(keys), m_interval(interval), m_waits(waits), m_opening(std::move(opening)),
      m_notePath(std::move(notePath)) {}

HeldKeyItems::~HeldKeyItems() {
    // The worker runs what is queued before it stops: without keys, those looks end at once.
    std::lock_guard lock(m_mutex);
    m_held.reset();
}

HeldKeyItems::Keys::Keys(const QByteArray& databaseKey, const std::optional<EncryptionKeyRecord>& sealingKey)
    : database(databaseKey), sealingBytes(sealingKey ? std::make_unique<LockedKeyBytes>(sealingKey->key) : nullptr),
      sealingID(sealingKey ? sealingKey->id : QString()) {}

void HeldKeyItems::hold(const QByteArray& databaseKey, const std::optional<EncryptionKeyRecord>& sealingKey) {
    auto keys = std::make_shared<const Keys>(databaseKey, sealingKey);
    std::lock_guard lock(m_mutex);
    // A look under way goes on with the copy it took, whose keys open the same files.
    m_held = std::move(keys);
}

void HeldKeyItems::holdReplacement(const QByteArray& databaseKey,
                                   const std::optional<EncryptionKeyRecord>& sealingKey) {
    {
        // Nothing is under way since the release: this waits for nobody.
        std::lock_guard look(m_lookMutex);
        m_told.reset();
        if (m_noted)
            m_noted = !writeNote(false);
        // Told before the first look at the new keys can tell anything of them.
        report(News::keysReplaced);
    }
    hold(databaseKey, sealingKey);
}

void HeldKeyItems::releaseForDeletion() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_held)
            return;
        m_held.reset();
    }
    // A look that started before holds its copy of the keys until it has ended.
    std::lock_guard look(m_lookMutex);
    if (m_told)
        report(News::deletedWithHistory);
}

void HeldKeyItems::lookWhenDue() {
    queueLook(true);
}

void HeldKeyItems::lookNow() {
    queueLook(false);
}

void HeldKeyItems::queueLook(bool onlyWhenDue) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_held || m_lookQueued)
            return;
        if (onlyWhenDue && m_lastLook && std::chrono::steady_clock::now() - *m_lastLook < m_interval)
            return;
        m_lookQueued = true;
    }
    m_worker.async([this] { lookOnWorker(); });
}

void HeldKeyItems::lookOnWorker() {
    std::lock_guard look(m_lookMutex);
    std::shared_ptr<const Keys> keys;
    {
        std::lock_guard lock(m_mutex);
        m_lookQueued = false;
        // The close's last look takes the place of one queued before it.
        if (m_closing)
            return;
        keys = m_held;
        if (!keys)
            return;
        m_lastLook = std::chrono::steady_clock::now();
        m_looking = true;
    }
    makeLook(*keys);
    std::lock_guard lock(m_mutex);
    m_looking = false;
}

std::chrono::milliseconds HeldKeyItems::lookLastAndRelease() {
    const auto started = std::chrono::steady_clock::now();
    bool lookUnderWay = false;
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        lookUnderWay = m_looking;
    }
    // From now on every call to the keyring, the look under way's included, ends by the close's limit.
    const StopDeadline closeWait(m_waits.close, {}, [this] { m_closeWaitOver.request_stop(); });
    // After the look under way, on the worker: as late as the keys are held, so that an item removed
    // while the program quits is still written back.
    m_worker.sync([this, lookUnderWay] {
        std::lock_guard look(m_lookMutex);
        std::shared_ptr<const Keys> keys;
        {
            std::lock_guard lock(m_mutex);
            keys = std::exchange(m_held, nullptr);
        }
        if (!keys)
            return;
        // It would only wait as long again: a keyring that hangs holds a quit up once, not twice.
        if (lookUnderWay && m_lastLookUnanswered) {
            qCDebug(AppLogger::storage(), "The keyring did not answer the look under way as the store closed; it is "
                                          "not asked again");
            return;
        }
        makeLook(*keys);
    });
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
}

void HeldKeyItems::makeLook(const Keys& keys) {
    // The keyring's silence is logged by the calls it leaves unanswered.
    const StopDeadline deadline(m_waits.look, m_closeWaitOver.get_token());
    keep(keys, deadline.token());
    m_lastLookUnanswered = deadline.isOver();
}

void HeldKeyItems::keep(const Keys& keys, std::stop_token giveUp) {
    const std::optional<EncryptionKeyRecord> sealingKey =
        keys.sealingBytes ? std::optional(EncryptionKeyRecord{keys.sealingID, keys.sealingBytes->view()})
                          : std::nullopt;
    const Check database = m_keys.keepDatabaseKey(keys.database.view(), giveUp);
    // A keyring that could not tell of one item (it does not answer, or is locked) tells nothing of
    // the other either: not asked, so that a keyring that hangs holds a look up once, not twice.
    const bool sealingAsked = sealingKey && database != Check::unknown;
    // Nor is it asked once the look's time is up: then nothing says the key is whole.
    const bool sealingUnknown = sealingAsked && giveUp.stop_requested();
    const Check sealing = sealingAsked && !sealingUnknown ? m_keys.keepSealingKey(*sealingKey, giveUp) : Check::present;
    const auto either = [&](Check check) { return database == check || sealing == check; };
    // Both items live in one keyring: what the worse of the two says holds for the key.
    std::optional<News> heldOnlyHere;
    if (either(Check::keyringRefused))
        heldOnlyHere = News::keyringRefused;
    else if (either(Check::noKeyring))
        heldOnlyHere = News::noKeyring;
    else if (either(Check::notWrittenBack))
        heldOnlyHere = News::notWrittenBack;
    std::optional<News> news;
    if (heldOnlyHere) {
        if (m_told != heldOnlyHere)
            news = heldOnlyHere;
        if (*heldOnlyHere != News::notWrittenBack && !m_noted)
            m_noted = writeNote(true);
        m_told = heldOnlyHere;
    } else if (!sealingUnknown &&
               (either(Check::writtenBack) || (m_told && database == Check::present && sealing == Check::present))) {
        // Whole again, by our write or the user's: the notice of the trouble is replaced.
        news = News::writtenBack;
        if (m_noted)
            m_noted = !writeNote(false);
        m_told.reset();
    }
    if (news)
        report(*news);
}

void HeldKeyItems::report(News news) const {
    if (m_opening)
        m_opening->reportKeyItem(news);
}

bool HeldKeyItems::writeNote(bool heldOnlyHere) {
    if (m_notePath.isEmpty())
        return false;
    try {
        if (heldOnlyHere)
            PrivateFiles::writeFileAtomically(m_notePath,
                                              QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() + '\n');
        else
            PrivateFiles::removeFileDurably(m_notePath);
        return true;
    } catch (const std::exception& error) {
        // The note only words the next start's notice; the key itself is what matters now. Tried
        // again at the next look.
        qCWarning(AppLogger::storage(), "Could not %s the note that the key is in no keyring: %s",
                  heldOnlyHere ? "write" : "remove", qPrintable(describeError(error)));
        return false;
    }
}

} // namespace pastframe
