#include "storage/DatabaseKeyCheck.h"

#include "storage/PrivateFiles.h"

#include <QFile>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace pastframe {

namespace {

const QByteArray kCheckedText = QByteArrayLiteral("Pastframe index.db key check 1");

} // namespace

DatabaseKeyCheck::DatabaseKeyCheck(const QString& rootPath) : m_path(rootPath + QLatin1Char('/') + kFileName) {}

QByteArray DatabaseKeyCheck::valueFor(const QByteArray& key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char*>(kCheckedText.data()),
         size_t(kCheckedText.size()), digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

DatabaseKeyCheck::Verdict DatabaseKeyCheck::compare(const QByteArray& key) const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return Verdict::absent;
    const QByteArray stored = file.read(256).trimmed();
    // A damaged check file proves nothing either way.
    if (stored.size() != 64)
        return Verdict::absent;
    return stored == valueFor(key) ? Verdict::matches : Verdict::differs;
}

void DatabaseKeyCheck::writeIfNeeded(const QByteArray& key) const {
    if (compare(key) == Verdict::matches)
        return;
    PrivateFiles::writeFileAtomically(m_path, valueFor(key));
}

} // namespace pastframe
