#include "storage/AEAD.h"

#include "storage/CryptoError.h"
#include "storage/EncryptionError.h"
#include "storage/StoreEncoding.h"

#include <QFileInfo>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace pastframe::AEAD {

namespace {

// 23 and 21 characters; each names its file kind and format version.
constexpr char kThumbnailLabel[] = "pastframe.thumbnail.v1:";
constexpr char kSegmentLabel[] = "pastframe.segment.v1:";
static_assert(sizeof(kThumbnailLabel) - 1 == 23 && sizeof(kSegmentLabel) - 1 == 21);

using ContextPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

ContextPtr newContext() {
    ContextPtr context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        throw CryptoError(CryptoError::Kind::libraryFailure);
    return context;
}

const unsigned char* bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}
unsigned char* bytes(QByteArray& data) {
    return reinterpret_cast<unsigned char*>(data.data());
}

void require(bool ok, CryptoError::Kind kind = CryptoError::Kind::libraryFailure) {
    if (!ok)
        throw CryptoError(kind);
}

} // namespace

SealedBlob seal(const QByteArray& plaintext, const QByteArray& key, const QByteArray& associatedData) {
    require(key.size() == kKeyLength, CryptoError::Kind::incorrectKeySize);
    SealedBlob blob;
    blob.nonce.resize(kNonceLength);
    require(RAND_bytes(bytes(blob.nonce), kNonceLength) == 1);

    ContextPtr context = newContext();
    require(EVP_EncryptInit_ex2(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1);
    require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) == 1);
    require(EVP_EncryptInit_ex2(context.get(), nullptr, bytes(key), bytes(blob.nonce), nullptr) == 1);
    int length = 0;
    if (!associatedData.isEmpty())
        require(EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(associatedData),
                                  static_cast<int>(associatedData.size())) == 1);
    blob.ciphertext.resize(plaintext.size());
    int written = 0;
    if (!plaintext.isEmpty()) {
        require(EVP_EncryptUpdate(context.get(), bytes(blob.ciphertext), &length, bytes(plaintext),
                                  static_cast<int>(plaintext.size())) == 1);
        written = length;
    }
    require(EVP_EncryptFinal_ex(context.get(), bytes(blob.ciphertext) + written, &length) == 1);
    blob.tag.resize(kTagLength);
    require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagLength, bytes(blob.tag)) == 1);
    return blob;
}

QByteArray open(const SealedBlob& blob, const QByteArray& key, const QByteArray& associatedData) {
    require(key.size() == kKeyLength, CryptoError::Kind::incorrectKeySize);
    // OpenSSL would verify a tag of any length from 1 byte up; only the full tag protects.
    require(blob.nonce.size() == kNonceLength && blob.tag.size() == kTagLength,
            CryptoError::Kind::incorrectParameterSize);

    ContextPtr context = newContext();
    require(EVP_DecryptInit_ex2(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1);
    require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) == 1);
    require(EVP_DecryptInit_ex2(context.get(), nullptr, bytes(key), bytes(blob.nonce), nullptr) == 1);
    int length = 0;
    if (!associatedData.isEmpty())
        require(EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(associatedData),
                                  static_cast<int>(associatedData.size())) == 1);
    QByteArray plaintext(blob.ciphertext.size(), Qt::Uninitialized);
    int written = 0;
    if (!blob.ciphertext.isEmpty()) {
        require(EVP_DecryptUpdate(context.get(), bytes(plaintext), &length, bytes(blob.ciphertext),
                                  static_cast<int>(blob.ciphertext.size())) == 1);
        written = length;
    }
    QByteArray tag = blob.tag;
    require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, bytes(tag)) == 1);
    if (EVP_DecryptFinal_ex(context.get(), bytes(plaintext) + written, &length) != 1) {
        plaintext.fill('\0');
        throw CryptoError(CryptoError::Kind::authenticationFailure);
    }
    return plaintext;
}

QByteArray encodeFile(const SealedBlob& blob) {
    QByteArray file;
    file.reserve(kHeaderLength + blob.nonce.size() + blob.tag.size() + blob.ciphertext.size());
    file.append(kMagic, sizeof kMagic);
    file.append(kFormatVersion);
    file.append(static_cast<char>(blob.nonce.size()));
    file.append(static_cast<char>(blob.tag.size()));
    file.append(blob.nonce);
    file.append(blob.tag);
    file.append(blob.ciphertext);
    return file;
}

SealedBlob decodeFile(const QByteArray& file) {
    const EncryptionError unsupported(EncryptionError::Kind::unsupportedFormat);
    if (file.size() <= 6)
        throw unsupported;
    if (!file.startsWith(QByteArray::fromRawData(kMagic, sizeof kMagic)) || file.at(4) != kFormatVersion)
        throw unsupported;
    const qsizetype nonceLength = static_cast<unsigned char>(file.at(5));
    const qsizetype tagLength = static_cast<unsigned char>(file.at(6));
    if (file.size() < kHeaderLength + nonceLength + tagLength)
        throw unsupported;
    SealedBlob blob;
    blob.nonce = file.mid(kHeaderLength, nonceLength);
    blob.tag = file.mid(kHeaderLength + nonceLength, tagLength);
    blob.ciphertext = file.mid(kHeaderLength + nonceLength + tagLength);
    return blob;
}

void writeSealedFile(const QByteArray& plaintext, const QString& path, const QByteArray& key,
                     const QByteArray& associatedData, const PrivateFiles::WriteFunction& write) {
    const QByteArray file = encodeFile(seal(plaintext, key, associatedData));
    PrivateFiles::makeFolder(QFileInfo(path).path());
    PrivateFiles::writeFileAtomically(path, file, write);
}

QByteArray readSealedFile(const QString& path, const QByteArray& key, const QByteArray& associatedData) {
    return open(decodeFile(PrivateFiles::readFile(path)), key, associatedData);
}

QByteArray thumbnailAssociatedData(const QUuid& frameID) {
    return QByteArray(kThumbnailLabel) + StoreEncoding::uuidText(frameID).toUtf8();
}

QByteArray segmentAssociatedData(const QString& segmentFileName, const QString& sealingKeyID) {
    return QByteArray(kSegmentLabel) + segmentFileName.toUtf8() + ':' + sealingKeyID.toUtf8();
}

} // namespace pastframe::AEAD
