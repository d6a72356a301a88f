#include "storage/AEAD.h"
#include "storage/CryptoError.h"
#include "storage/EncryptionError.h"
#include "storage/FileSystemError.h"

#include "tests/support/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pastframe {
namespace {

const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QByteArray kOtherKey(32, '\x42');
const QUuid kFrame = QUuid::fromString(QStringLiteral("{6f1c2b4e-9a7d-4e3f-8c21-0a1b2c3d4e5f}"));

unsigned modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
    return info.st_mode & 07777;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Which kind of failure opening the sealed bytes gave: "auth", "format", "size" or "none".
std::string openOutcome(const QByteArray& file, const QByteArray& key, const QByteArray& associatedData) {
    try {
        AEAD::open(AEAD::decodeFile(file), key, associatedData);
        return "none";
    } catch (const CryptoError& error) {
        return error.kind() == CryptoError::Kind::authenticationFailure ? "auth" : "size";
    } catch (const EncryptionError& error) {
        return error.kind() == EncryptionError::Kind::unsupportedFormat ? "format" : "other";
    }
}

// The same, reading the file.
std::string readOutcome(const QString& path, const QByteArray& key, const QByteArray& associatedData) {
    try {
        AEAD::readSealedFile(path, key, associatedData);
        return "none";
    } catch (const CryptoError& error) {
        return error.kind() == CryptoError::Kind::authenticationFailure ? "auth" : "size";
    } catch (const EncryptionError& error) {
        return error.kind() == EncryptionError::Kind::unsupportedFormat ? "format" : "other";
    }
}

class AEADTest : public ::testing::Test {
protected:
    testing::TemporaryFolder m_folder;
    QString m_path = m_folder.filePath(QStringLiteral("Thumbnails/6F1C2B4E-9A7D-4E3F-8C21-0A1B2C3D4E5F.korv"));
    QByteArray m_associatedData = AEAD::thumbnailAssociatedData(kFrame);
    QByteArray m_plaintext = QByteArray("\xff\xd8\xff\xe0 a small JPEG stand-in with some length to it");
};

TEST_F(AEADTest, ASealedFileHasTheLayoutAndReadsBack) {
    AEAD::writeSealedFile(m_plaintext, m_path, kKey, m_associatedData);
    const QByteArray file = readAll(m_path);
    ASSERT_EQ(file.size(), m_plaintext.size() + 35);
    EXPECT_TRUE(file.startsWith("KORV\x01\x0c\x10"));
    EXPECT_FALSE(file.contains("JPEG stand-in"));
    EXPECT_EQ(AEAD::readSealedFile(m_path, kKey, m_associatedData), m_plaintext);
}

TEST_F(AEADTest, AnEmptyPlaintextSealsTo35Bytes) {
    AEAD::writeSealedFile(QByteArray(), m_path, kKey, m_associatedData);
    EXPECT_EQ(QFileInfo(m_path).size(), 35);
    EXPECT_EQ(AEAD::readSealedFile(m_path, kKey, m_associatedData), QByteArray());

    QByteArray truncated = readAll(m_path);
    truncated.chop(1);
    writeAll(m_path, truncated);
    EXPECT_EQ(readOutcome(m_path, kKey, m_associatedData), "format");
}

TEST_F(AEADTest, EveryFlippedBitIsRejected) {
    AEAD::writeSealedFile(m_plaintext, m_path, kKey, m_associatedData);
    const QByteArray original = readAll(m_path);
    for (qsizetype byte = 0; byte < original.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray damaged = original;
            damaged[byte] = static_cast<char>(damaged[byte] ^ (1 << bit));
            const std::string outcome = openOutcome(damaged, kKey, m_associatedData);
            ASSERT_NE(outcome, "none") << "byte " << byte << " bit " << bit;
            if (byte < 5) {
                EXPECT_EQ(outcome, "format") << "byte " << byte << " bit " << bit;
            } else if (byte >= 7) {
                EXPECT_EQ(outcome, "auth") << "byte " << byte << " bit " << bit;
            }
        }
    }
}

TEST_F(AEADTest, TheWrongKeyOrAssociatedDataIsRejected) {
    AEAD::writeSealedFile(m_plaintext, m_path, kKey, m_associatedData);
    EXPECT_EQ(readOutcome(m_path, kOtherKey, m_associatedData), "auth");
    const QUuid otherFrame = QUuid::fromString(QStringLiteral("{6f1c2b4e-9a7d-4e3f-8c21-0a1b2c3d4e50}"));
    EXPECT_EQ(readOutcome(m_path, kKey, AEAD::thumbnailAssociatedData(otherFrame)), "auth");
    EXPECT_EQ(readOutcome(m_path, kKey, AEAD::segmentAssociatedData(QStringLiteral("x"), QStringLiteral("k"))), "auth");
    EXPECT_EQ(readOutcome(m_path, kKey, QByteArray()), "auth");
}

// A file that declares a short tag (or nonce) and authenticates under it with a lax reader must
// still be refused: a 1-byte tag is guessed in 256 tries.
TEST_F(AEADTest, OnlyA12ByteNonceAndA16ByteTagAreAccepted) {
    PrivateFiles::makeFolder(QFileInfo(m_path).path());
    const AEAD::SealedBlob blob = AEAD::seal(m_plaintext, kKey, m_associatedData);
    const struct {
        const char* name;
        AEAD::SealedBlob blob;
    } cases[] = {
        {"1-byte tag", {blob.ciphertext, blob.nonce, blob.tag.left(1)}},
        {"12-byte tag", {blob.ciphertext, blob.nonce, blob.tag.left(12)}},
        {"no tag", {blob.ciphertext, blob.nonce, QByteArray()}},
        {"8-byte nonce", {blob.ciphertext, blob.nonce.left(8), blob.tag}},
        {"16-byte nonce", {blob.ciphertext, blob.nonce + QByteArray(4, '\0'), blob.tag}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(m_path, AEAD::encodeFile(c.blob));
        EXPECT_EQ(readOutcome(m_path, kKey, m_associatedData), "size");
    }
    EXPECT_EQ(AEAD::open(blob, kKey, m_associatedData), m_plaintext);
}

TEST_F(AEADTest, MalformedFilesAreAnUnsupportedFormat) {
    PrivateFiles::makeFolder(QFileInfo(m_path).path());
    const QByteArray good = AEAD::encodeFile(AEAD::seal(m_plaintext, kKey, m_associatedData));
    QByteArray version2 = good;
    version2[4] = 2;
    QByteArray lengthsPastEnd = good.left(7) + QByteArray(27, '\0');
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"six bytes", good.left(6)},
        {"other magic", "KORW" + good.mid(4)},
        {"version 2", version2},
        {"lengths past the end (34 bytes)", lengthsPastEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(m_path, c.bytes);
        EXPECT_EQ(readOutcome(m_path, kKey, m_associatedData), "format");
    }
}

TEST_F(AEADTest, TwoSealsOfTheSamePlaintextDiffer) {
    const AEAD::SealedBlob a = AEAD::seal(m_plaintext, kKey, m_associatedData);
    const AEAD::SealedBlob b = AEAD::seal(m_plaintext, kKey, m_associatedData);
    EXPECT_NE(a.nonce, b.nonce);
    EXPECT_NE(a.ciphertext, b.ciphertext);
    EXPECT_EQ(a.nonce.size(), 12);
    EXPECT_EQ(a.tag.size(), 16);
}

TEST_F(AEADTest, AKeyOfTheWrongSizeIsRefused) {
    EXPECT_THROW(AEAD::seal(m_plaintext, QByteArray(16, 'k'), m_associatedData), CryptoError);
    EXPECT_THROW(AEAD::writeSealedFile(m_plaintext, m_path, QByteArray(), m_associatedData), CryptoError);
    EXPECT_FALSE(QFileInfo::exists(m_path));
}

TEST_F(AEADTest, FilesAreOwnerOnlyAndFoldersToo) {
    const mode_t previous = ::umask(0);
    AEAD::writeSealedFile(m_plaintext, m_path, kKey, m_associatedData);
    ::umask(previous);
    EXPECT_EQ(modeOf(m_path), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(m_path).path()), 0700u);

    // Writing over a file left with looser permissions replaces it whole and owner-only.
    ASSERT_EQ(::chmod(m_path.toLocal8Bit().constData(), 0644), 0);
    const QByteArray replacement("a different picture");
    AEAD::writeSealedFile(replacement, m_path, kKey, m_associatedData);
    EXPECT_EQ(modeOf(m_path), 0600u);
    EXPECT_EQ(AEAD::readSealedFile(m_path, kKey, m_associatedData), replacement);
    EXPECT_EQ(QDir(QFileInfo(m_path).path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(m_path).fileName()});
}

TEST_F(AEADTest, AnInterruptedWriteLeavesTheOldFileIntact) {
    AEAD::writeSealedFile(m_plaintext, m_path, kKey, m_associatedData);
    const QByteArray before = readAll(m_path);

    // The disk fills up after the first few bytes of the new file.
    int calls = 0;
    auto fullDisk = [&](int fd, const char* data, unsigned long size) -> long {
        if (calls++ == 0)
            return ::write(fd, data, std::min<unsigned long>(size, 10));
        errno = ENOSPC;
        return -1;
    };
    try {
        AEAD::writeSealedFile(QByteArray(4096, 'n'), m_path, kKey, m_associatedData, fullDisk);
        ADD_FAILURE() << "the failed write was reported as success";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.kind(), FileSystemError::Kind::write);
        EXPECT_EQ(error.systemError(), ENOSPC);
    }
    EXPECT_EQ(readAll(m_path), before);
    EXPECT_EQ(AEAD::readSealedFile(m_path, kKey, m_associatedData), m_plaintext);
    EXPECT_EQ(QDir(QFileInfo(m_path).path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(m_path).fileName()})
        << "no temporary file is left behind";
}

TEST_F(AEADTest, AMissingFileIsAFileSystemError) {
    try {
        AEAD::readSealedFile(m_folder.filePath(QStringLiteral("absent.korv")), kKey, m_associatedData);
        ADD_FAILURE() << "no error";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.kind(), FileSystemError::Kind::read);
        EXPECT_EQ(error.systemError(), ENOENT);
    }
}

TEST(AEADLabels, TheRolesHaveDistinctLabelsOfFixedLength) {
    const QByteArray thumbnail = AEAD::thumbnailAssociatedData(kFrame);
    EXPECT_EQ(thumbnail.size(), 23 + 36);
    EXPECT_TRUE(thumbnail.endsWith(":6F1C2B4E-9A7D-4E3F-8C21-0A1B2C3D4E5F"));
    const QByteArray segment =
        AEAD::segmentAssociatedData(QStringLiteral("segment-0001.mp4"), QStringLiteral("KEY-ID"));
    EXPECT_EQ(segment.size(), 21 + 16 + 1 + 6);
    EXPECT_TRUE(segment.endsWith(":segment-0001.mp4:KEY-ID"));
}

} // namespace
} // namespace pastframe
