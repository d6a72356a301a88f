#pragma once

#include "engine/MemoryFrame.h"

#include <QList>
#include <QString>

namespace pastframe {

// Frames whose signatures differ in fewer bits than this may count as the same picture.
inline constexpr int kSearchDedupeSignatureBits = 9;

// A frame's whole text in the form near-duplicate frames share: lower-cased, white space (line
// breaks included) collapsed to single spaces and trimmed, canonically composed. Empty for a frame
// without text.
QString searchTextFingerprint(const MemoryFrame& frame);

// Drops near-duplicate frame results, keeping the first of each group, in input order. Two frames
// are near-duplicates when they belong to the same application (equal bundle identifiers, absent
// counting as its own value) and either show the same text (equal, non-empty fingerprints) or differ in at most 8
// signature bits while their texts have the same lines in the same places but for one whose letters stayed (a clock,
// a cursor or a counter that changed). Frames whose text changed beyond that, such as a line added to a terminal or
// scrolled into it, a line reworded, a page scrolled or another page of one site, stay apart however alike they look.
// A frame is compared only with frames already kept.
QList<MemoryFrame> dedupeSearchMatches(const QList<MemoryFrame>& frames);

} // namespace pastframe
