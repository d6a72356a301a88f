#pragma once

#include "engine/FrameSignature.h"
#include "engine/base/Date.h"

#include <QString>
#include <QUuid>
#include <cstdint>
#include <optional>

namespace pastframe::StoreEncoding {

// Identifiers are stored as the canonical 36-character UUID text in upper case, the form that
// also names a frame's thumbnail file; reading accepts either case.
inline QString uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

inline std::optional<QUuid> uuidFromText(const std::optional<QString>& text) {
    if (!text || text->size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(*text);
    if (id.isNull() && *text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

// SQLite integers are signed: the 64 signature bits are stored as they are, so signatures of
// 2^63 and above are stored negative and read back as the same bits.
inline int64_t storedSignature(FrameSignature signature) {
    return static_cast<int64_t>(signature.value);
}
inline FrameSignature signatureFromStored(int64_t stored) {
    return FrameSignature{static_cast<uint64_t>(stored)};
}

inline double storedDate(Date date) {
    return secondsSince1970(date);
}
inline Date dateFromStored(double seconds) {
    return dateFromSecondsSince1970(seconds);
}

} // namespace pastframe::StoreEncoding
