#include "storage/HeldKeyItems.h"

#include "engine/base/AppLogger.h"
#include "engine/base/Error.h"
#include "storage/PrivateFiles.h"

#include <QDateTime>

namespace pastframe {

using Check = EncryptionKeyStoring::HeldKeyCheck;
using News = StoreOpening::KeyItemNews;

HeldKeyItems::HeldKeyItems(EncryptionKeyStoring& keys, std::chrono::milliseconds interval,
                           std::shared_ptr<StoreOpening> opening, QString notePath)
    : m_keys(keys), m_interval(interval), m_opening(std::move(opening)), m_notePath(std::move(notePath)) {}

bool HeldKeyItems::isDue() const {
    return !m_lastLook || std::chrono::steady_clock::now() - *m_lastLook >= m_interval;
}

void HeldKeyItems::keep(const QByteArray& databaseKey, const std::optional<EncryptionKeyRecord>& sealingKey) {
    m_lastLook = std::chrono::steady_clock::now();
    const Check database = m_keys.keepDatabaseKey(databaseKey);
    // A keyring that could not tell of one item (it does not answer, or is locked) tells nothing of
    // the other either: not asked, so that a keyring that hangs holds a quit up once, not twice.
    const Check sealing =
        sealingKey && database != Check::unknown ? m_keys.keepSealingKey(*sealingKey) : Check::present;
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
    } else if (either(Check::writtenBack) || (m_told && database == Check::present && sealing == Check::present)) {
        // Whole again, by our write or the user's: the notice of the trouble is replaced.
        news = News::writtenBack;
        if (m_noted)
            m_noted = !writeNote(false);
        m_told.reset();
    }
    if (news && m_opening)
        m_opening->reportKeyItem(*news);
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
