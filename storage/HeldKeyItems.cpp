#include "storage/HeldKeyItems.h"

namespace pastframe {

using Check = EncryptionKeyStoring::HeldKeyCheck;
using News = StoreOpening::KeyItemNews;

HeldKeyItems::HeldKeyItems(EncryptionKeyStoring& keys, std::chrono::milliseconds interval,
                           std::shared_ptr<StoreOpening> opening)
    : m_keys(keys), m_interval(interval), m_opening(std::move(opening)) {}

bool HeldKeyItems::isDue() const {
    return !m_lastLook || std::chrono::steady_clock::now() - *m_lastLook >= m_interval;
}

void HeldKeyItems::keep(const QByteArray& databaseKey, const std::optional<EncryptionKeyRecord>& sealingKey) {
    m_lastLook = std::chrono::steady_clock::now();
    const Check database = m_keys.keepDatabaseKey(databaseKey);
    const Check sealing = sealingKey ? m_keys.keepSealingKey(*sealingKey) : Check::present;
    const auto either = [&](Check check) { return database == check || sealing == check; };
    std::optional<News> news;
    if (either(Check::notWrittenBack)) {
        if (!m_toldRefusal)
            news = News::notWrittenBack;
        m_toldRefusal = true;
    } else if (either(Check::writtenBack) ||
               (m_toldRefusal && database == Check::present && sealing == Check::present)) {
        // Whole again, by our write or the user's: the notice of the refusal is replaced.
        news = News::writtenBack;
        m_toldRefusal = false;
    }
    if (news && m_opening)
        m_opening->reportKeyItem(*news);
}

} // namespace pastframe
