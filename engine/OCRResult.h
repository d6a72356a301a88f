#pragma once

#include "engine/OCRRegion.h"

#include <QList>
#include <QString>

namespace pastframe {

// A frame's recognised text (lines joined by line feeds) with one region per line.
struct OCRResult {
    // How much of the frame the recogniser read: all of it, only what changed since the frame it
    // read before (the other lines carried over from that frame), or nothing (every line carried
    // over). The lines and text are the whole frame's either way.
    enum class Extent { whole, inPart, none };

    QString text;
    QList<OCRRegion> regions;
    Extent extent = Extent::whole;
};

} // namespace pastframe
