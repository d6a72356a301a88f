#include "app/update/UpdateFeed.h"

#include <QXmlStreamReader>
#include <memory>
#include <openssl/evp.h>

namespace pastframe::UpdateFeed {

QList<UpdateItem> parse(const QByteArray& xml) {
    QList<UpdateItem> items;
    QXmlStreamReader reader(xml);
    std::optional<UpdateItem> item;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            if (name == QLatin1String("item")) {
                item = UpdateItem{};
            } else if (item && name == QLatin1String("title")) {
                item->displayVersion = reader.readElementText().trimmed();
            } else if (item && name == QLatin1String("description")) {
                item->releaseNotes = reader.readElementText().trimmed();
            } else if (item && name == QLatin1String("enclosure")) {
                const QXmlStreamAttributes attributes = reader.attributes();
                item->downloadURL = QUrl(attributes.value(QLatin1String("url")).toString());
                item->version = QVersionNumber::fromString(attributes.value(QLatin1String("version")).toString());
                item->signature = QByteArray::fromBase64(attributes.value(QLatin1String("edSignature")).toLatin1());
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("item") && item) {
            if (!item->version.isNull() && item->downloadURL.isValid() && item->signature.size() == 64) {
                if (item->displayVersion.isEmpty())
                    item->displayVersion = item->version.toString();
                items.append(*item);
            }
            item.reset();
        }
    }
    return reader.hasError() ? QList<UpdateItem>{} : items;
}

std::optional<UpdateItem> newest(const QList<UpdateItem>& items, const QVersionNumber& current) {
    std::optional<UpdateItem> best;
    for (const UpdateItem& item : items) {
        if (item.version > current && (!best || item.version > best->version))
            best = item;
    }
    return best;
}

bool verifySignature(const QByteArray& data, const QByteArray& signature, const QString& publicKeyBase64) {
    const QByteArray key = QByteArray::fromBase64(publicKeyBase64.toLatin1());
    if (key.size() != 32 || signature.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                    static_cast<size_t>(key.size())),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(data.constData()),
                            static_cast<size_t>(data.size())) == 1;
}

} // namespace pastframe::UpdateFeed
