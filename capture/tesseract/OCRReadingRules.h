#pragma once

#include <QString>

namespace pastframe {

// How a frame with known windows is read. Each rule can be switched off on its own, so that the
// benchmark can tell what it buys.
struct OCRReadingRules {
    // Each visible window is read as a picture of its own, and the rest of the screen once.
    // Tesseract's page layout analysis sees a whole desktop as one page: a terminal beside a browser
    // becomes columns it cuts through, and dark windows next to light ones defeat its thresholding.
    bool readWindowsApart = true;
    // Tesseract's default global (Otsu) threshold fails wherever a light toolbar sits above a dark
    // page: the single threshold falls between the two backgrounds and dim grey text vanishes.
    // Sauvola's local threshold follows each area's own contrast, at about the same cost.
    bool localThreshold = true;
    // A window whose text lines are this tall or lower (median, pixels) is enlarged before reading;
    // 0 switches the test off. Tesseract's LSTM reads 13 px interface text with a few per cent of
    // characters wrong ("#10281" for "#10231"); at twice the size almost none.
    int smallTextLineHeight = 12;
    // Terminals are enlarged without looking: bitmap fonts with one-pixel strokes defeat the small-
    // text test (their lines are found as noise) and the reading alike.
    bool enlargeTerminals = true;
    double enlargement = 2.0;
    // Tesseract finds a table's columns as blocks and reads them one after another; lines of
    // side-by-side blocks that line up row by row are put back into rows.
    bool keepTableRows = true;

    // Known terminal emulators, by the class part of WM_CLASS.
    static bool isTerminal(const QString& bundleIdentifier);
};

} // namespace pastframe
