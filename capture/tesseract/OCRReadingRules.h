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
    // A terminal is a grid of text lines. Tesseract's page layout analysis (column finding, table
    // detection: two thirds of a terminal's reading) cuts aligned runs such as "[ 12%]" into columns
    // of their own and reads a line in pieces, or not at all; read as one block, its lines come whole.
    bool terminalsAsOneBlock = true;
    // Dim text (grey on near-black) leaves Tesseract's local threshold too little contrast: thin
    // strokes such as an "m" vanish, and a dim terminal read as nothing at all. A dark window whose
    // ink and paper are closer than this many grey levels is spread over the whole range first.
    // (Light windows are left alone: on a light page with a table, the spread brought only noise.)
    bool stretchContrast = true;
    int stretchBelow = 200;
    // A dark panel in a light window (a terminal pane, a dark bar, a code block) is read as a piece
    // of its own, inverted as a dark window is. Within the light picture its light text is lost
    // (Tesseract reads no line a second time inverted, see above), and the lines beside it run into
    // it and come back with its glyphs read as letters, differently with every change inside it.
    bool readDarkPanelsApart = true;
    // A frame that follows one read before is compared with it: lines of windows whose pixels did not
    // change (moved with their window or scrolled with its content) are carried over, and only the
    // changed areas are read, with room around them for whole lines.
    bool readChangesOnly = true;

    // Known terminal emulators, by the class part of WM_CLASS.
    static bool isTerminal(const QString& bundleIdentifier);
};

} // namespace pastframe
