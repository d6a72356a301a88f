#pragma once

#include "engine/OCRRegion.h"

#include <QList>
#include <QString>

namespace pastframe {

// A frame's recognised text (lines joined by line feeds) with one region per line.
struct OCRResult {
    QString text;
    QList<OCRRegion> regions;
};

} // namespace pastframe
