#pragma once

#include "engine/AudioSource.h"

#include <QSet>
#include <QString>
#include <QUuid>

namespace pastframe {

// One transcript bar of the rail on the frame axis (0 = oldest frame). A merged bar carries the
// ids of every chunk it shows and their texts joined by one space.
struct TimelineTranscriptBar {
    QSet<QUuid> ids;
    double startFramePosition = 0;
    double endFramePosition = 0;
    AudioSource source = AudioSource::system;
    QString transcript;
};

// Room a bar keeps around its label: the text starts 27 px in (after the source symbol) and ends
// 7 px before the bar's right edge. The merge measures bars with the same room the rail draws
// them with, so bars that do not overlap when measured never overlap when drawn.
inline constexpr double kTranscriptTextX = 27;
inline constexpr double kTranscriptContentInset = 7;
inline constexpr double kTranscriptLabelRoom = kTranscriptTextX + kTranscriptContentInset;
inline constexpr double kTranscriptFontSize = 12;

// The width in whole pixels of a label in the semibold 12 px font the rail draws it with.
double labelWidth(const QString& text);

} // namespace pastframe
