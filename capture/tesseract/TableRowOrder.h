#pragma once

#include <QRect>
#include <QString>

#include <vector>

namespace pastframe {

// A text line as Tesseract delivered it: pixel rectangle (origin top left) and the layout block
// it was found in. Blocks come in Tesseract's reading order.
struct RecognizedLine {
    QString text;
    QRect rect;
    double confidence = 0;
    int block = 0;

    friend bool operator==(const RecognizedLine&, const RecognizedLine&) = default;
};

// Tesseract cuts a table into one block per column and reads the columns one after another, so a
// row's order number and amount end up far apart. Blocks side by side whose lines line up row by
// row are read as a grid instead: rows top to bottom, each row's cells left to right. The grid takes
// the place of its first block; every other line keeps its order.
std::vector<RecognizedLine> keepTableRows(std::vector<RecognizedLine> lines);

} // namespace pastframe
