#pragma once

#include "storage/DatabasePageCheck.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>
#include <openssl/evp.h>

namespace pastframe::testing {

// Every page of a SQLCipher file, and every page in its write-ahead log, decrypted with a raw key
// as the cipher does it (AES-256-CBC under the page's own IV), whether SQLite still counts the
// page as used or not. Free pages and pages a log still holds keep what was deleted unless they
// were written over, and whoever has the key reads them: this shows what they hold.
class DecryptedPages {
public:
    // The whole plain text of the database at `path` and of `path`-wal under `rawKey`; pages
    // that do not decrypt come out as noise.
    static QByteArray of(const QString& path, const QByteArray& rawKey) {
        QByteArray plain;
        QFile database(path);
        if (database.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = database.readAll();
            for (qsizetype at = 0; at + kPage <= bytes.size(); at += kPage)
                plain += page(bytes.mid(at, kPage), at == 0, rawKey);
        }
        QFile log(path + QStringLiteral("-wal"));
        if (log.open(QIODevice::ReadOnly)) {
            // A 32-byte header, then frames of a 24-byte header and a page each.
            const QByteArray bytes = log.readAll();
            for (qsizetype at = 32; at + 24 + kPage <= bytes.size(); at += 24 + kPage) {
                const QByteArray frame = bytes.mid(at + 24, kPage);
                const auto* header = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
                const quint32 number =
                    quint32(header[0]) << 24 | quint32(header[1]) << 16 | quint32(header[2]) << 8 | quint32(header[3]);
                plain += page(frame, number == 1, rawKey);
            }
        }
        return plain;
    }

private:
    static constexpr int kPage = DatabasePageCheck::kPageSize;

    static QByteArray page(const QByteArray& bytes, bool first, const QByteArray& key) {
        const int reserve = DatabasePageCheck::kReserveSize;
        const int start = first ? DatabasePageCheck::kSaltSize : 0;
        const QByteArray iv = bytes.mid(kPage - reserve, DatabasePageCheck::kIVSize);
        const QByteArray cipher = bytes.mid(start, kPage - reserve - start);
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                EVP_CIPHER_CTX_free);
        QByteArray plain(cipher.size(), '\0');
        int written = 0;
        if (key.size() != 32 ||
            EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.constData()),
                               reinterpret_cast<const unsigned char*>(iv.constData())) != 1 ||
            EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
            EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                              reinterpret_cast<const unsigned char*>(cipher.constData()), int(cipher.size())) != 1)
            return {};
        return plain;
    }
};

} // namespace pastframe::testing
