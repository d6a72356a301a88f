#pragma once

#include "engine/MemoryFrame.h"

#include <QList>
#include <QString>

namespace pastframe {

// The number of user-perceived characters of a text fingerprint that are compared.
inline constexpr qsizetype kSearchTextFingerprintLength = 600;
// Frames whose signatures differ in fewer bits than this count as the same picture.
inline constexpr int kSearchDedupeSignatureBits = 9;

// A frame's text in the form near-duplicate frames share: lower-cased, white space collapsed to
// single spaces and trimmed, canonically composed, cut to its first 600 characters. Empty for a
// frame without text.
QString searchTextFingerprint(const MemoryFrame& frame);

// Drops near-duplicate frame results, keeping the first of each group, in input order. Two frames
// are near-duplicates when they belong to the same application (equal bundle identifiers, absent
// counting as its own value) and either share a non-empty fingerprint or differ in at most 8
// signature bits. A frame is compared only with frames already kept.
QList<MemoryFrame> dedupeSearchMatches(const QList<MemoryFrame>& frames);

} // namespace pastframe
