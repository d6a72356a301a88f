#pragma once

#include <QByteArray>
#include <QString>

namespace pastframe {

// A storage key with the id it was made under (the id is written into every video segment's
// row and associated data, so a segment names the key that sealed it).
struct EncryptionKeyRecord {
    QString id;
    QByteArray key;

    friend bool operator==(const EncryptionKeyRecord&, const EncryptionKeyRecord&) = default;
};

} // namespace pastframe
