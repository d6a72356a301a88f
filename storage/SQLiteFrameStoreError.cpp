#include "storage/SQLiteFrameStoreError.h"

namespace pastframe {

QString SQLiteFrameStoreError::description() const {
    switch (m_kind) {
    case Kind::thumbnailEncodingFailed:
        return QStringLiteral("The captured screenshot could not be saved to local history.");
    case Kind::videoEncodingFailed:
        return QStringLiteral("The captured screenshot segment could not be compressed.");
    case Kind::ffmpegUnavailable:
        return QStringLiteral("FFmpeg is required to compress local history but was not found.");
    }
    return {};
}

} // namespace pastframe
