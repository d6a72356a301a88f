#pragma once

#include "engine/base/Error.h"

namespace pastframe {

// Failures of the persistent store's own work: thumbnails and video segments.
class SQLiteFrameStoreError : public Error {
public:
    enum class Kind { thumbnailEncodingFailed, videoEncodingFailed, ffmpegUnavailable };

    explicit SQLiteFrameStoreError(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }

    QString domain() const override { return QStringLiteral("Pastframe.SQLiteFrameStoreError"); }
    int code() const override { return static_cast<int>(m_kind); }
    QString description() const override;

private:
    Kind m_kind;
};

} // namespace pastframe
