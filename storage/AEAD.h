#pragma once

#include "storage/PrivateFiles.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

namespace pastframe::AEAD {

// Sealed file layout (the whole file):
//   offset 0      4 bytes  magic "KORV"
//   offset 4      1 byte   format version, 1
//   offset 5      1 byte   N, nonce length (12)
//   offset 6      1 byte   T, tag length (16)
//   offset 7      N bytes  nonce
//   offset 7+N    T bytes  tag
//   offset 7+N+T  rest     ciphertext, as long as the plaintext
// AES-256-GCM; the associated data is authenticated but never stored, so a file moved to
// another name or role does not open.
inline constexpr int kKeyLength = 32;
inline constexpr int kNonceLength = 12;
inline constexpr int kTagLength = 16;
inline constexpr int kHeaderLength = 7;
inline constexpr char kMagic[4] = {'K', 'O', 'R', 'V'};
inline constexpr char kFormatVersion = 1;

struct SealedBlob {
    QByteArray ciphertext;
    QByteArray nonce;
    QByteArray tag;
};

// AES-256-GCM under a fresh random 96-bit nonce. Throws CryptoError.
SealedBlob seal(const QByteArray& plaintext, const QByteArray& key, const QByteArray& associatedData);
// Accepts only a 12-byte nonce and a 16-byte tag: a shorter tag would make forgeries cheap.
// Throws CryptoError.
QByteArray open(const SealedBlob& blob, const QByteArray& key, const QByteArray& associatedData);

// The file bytes of a sealed blob, and back. parse throws EncryptionError::unsupportedFormat.
QByteArray encodeFile(const SealedBlob& blob);
SealedBlob decodeFile(const QByteArray& bytes);

// Seals and writes atomically, owner-only (0600), creating missing folders owner-only (0700).
// Throws CryptoError or FileSystemError; on failure an existing file is left as it was.
void writeSealedFile(const QByteArray& plaintext, const QString& path, const QByteArray& key,
                     const QByteArray& associatedData, const PrivateFiles::WriteFunction& write = {});
// Throws FileSystemError, EncryptionError::unsupportedFormat or CryptoError.
QByteArray readSealedFile(const QString& path, const QByteArray& key, const QByteArray& associatedData);

// Associated data of the two roles: a thumbnail is bound to its frame, a video segment to its
// file name and the id of the key that sealed it.
QByteArray thumbnailAssociatedData(const QUuid& frameID);
QByteArray segmentAssociatedData(const QString& segmentFileName, const QString& sealingKeyID);

} // namespace pastframe::AEAD
