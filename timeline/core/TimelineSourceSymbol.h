#pragma once

#include "engine/AudioSource.h"

#include <QImage>

namespace pastframe {

// The white source symbol of a transcript bar (a microphone, or a speaker with waves for system
// audio) in a square of the given side: the icon theme's "audio-input-microphone" and
// "audio-volume-high" when the theme has them, else drawn here.
QImage timelineSourceSymbol(AudioSource source, int side);

} // namespace pastframe
